# Network side of the speech runtime: model files, int8 weights, kernels, features, encoder, decoder.
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_library(TALMIRONE_DNNL_LIB NAMES dnnl REQUIRED)
list(APPEND TALMIRONE_WHISPER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/model_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_locator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/weights/quantize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/gemm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/attention.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/int8_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/features.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_budget.cpp
)
list(APPEND TALMIRONE_WHISPER_LIBS ${TALMIRONE_DNNL_LIB} OpenMP::OpenMP_CXX)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/kernels/ops.cpp ${CMAKE_CURRENT_LIST_DIR}/kernels/attention.cpp ${CMAKE_CURRENT_LIST_DIR}/kernels/gemm.cpp ${CMAKE_CURRENT_LIST_DIR}/weights/quantize.cpp PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno;-fassociative-math;-fno-signed-zeros;-fno-trapping-math")
