# The dual-channel service: text filters and adaptive controllers (unit), the service with real
# models, and the scripted two-party call.
talmirone_add_test(engine_service_filters_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_text_filters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_adaptive.cpp
  LIBS talmirone_engine
  LABELS unit)
