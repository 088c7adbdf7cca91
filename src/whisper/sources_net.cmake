# Network side of the speech runtime: model files, int8 weights, kernels, features, encoder, decoder.
find_package(OpenMP REQUIRED COMPONENTS CXX)
# oneDNN: release 3.1 as scripts/deps/onednn.sh lays it out (the release the reference runtime
# is built with, so that float products sum in the same order), else the system's libdnnl-dev.
if(DEFINED ENV{TALMIRONE_ONEDNN_ROOT})
  set(TALMIRONE_ONEDNN_ROOT "$ENV{TALMIRONE_ONEDNN_ROOT}" CACHE PATH "oneDNN 3.1 folder (lib/, include/)")
else()
  set(TALMIRONE_ONEDNN_ROOT "$ENV{HOME}/.cache/talmirone-deps/onednn-3.1" CACHE PATH "oneDNN 3.1 folder (lib/, include/)")
endif()
# Both ship a CMake package with the target DNNL::dnnl.
find_package(dnnl CONFIG QUIET PATHS ${TALMIRONE_ONEDNN_ROOT} NO_DEFAULT_PATH)
if(dnnl_FOUND)
  message(STATUS "oneDNN: ${dnnl_DIR}")
else()
  find_package(dnnl CONFIG REQUIRED)
  message(STATUS "oneDNN: system package ${dnnl_DIR} (texts may differ more from the reference's)")
endif()
list(APPEND TALMIRONE_WHISPER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/model_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_side_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_weights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_bin_weights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safetensors_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checkpoint_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checkpoint_tensors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checkpoint_side_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/checkpoint_weights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/weights/quantize.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/kernel_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/tile_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/linear_int8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/sgemm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/conv1d.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/attention.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/attention_few_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/int8_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/features.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_budget.cpp
)
list(APPEND TALMIRONE_WHISPER_LIBS DNNL::dnnl OpenMP::OpenMP_CXX)
# The features follow the reference front end's float32 arithmetic step by step: no contraction
# into fused operations other than the ones written out. On x86-64 Linux the C library's vector
# log10 (libmvec) is the one that front end uses on AVX-512 CPUs.
talmirone_gnu_source_options(${CMAKE_CURRENT_LIST_DIR}/features.cpp OPTIONS -ffp-contract=off)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  find_library(TALMIRONE_MVEC_LIB NAMES mvec)
  if(TALMIRONE_MVEC_LIB)
    set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/features.cpp APPEND PROPERTY COMPILE_DEFINITIONS TALMIRONE_HAVE_LIBMVEC)
    list(APPEND TALMIRONE_WHISPER_LIBS ${TALMIRONE_MVEC_LIB})
  endif()
endif()
talmirone_gnu_source_options(${CMAKE_CURRENT_LIST_DIR}/kernels/attention.cpp ${CMAKE_CURRENT_LIST_DIR}/weights/quantize.cpp
  OPTIONS -O3 -fno-math-errno -fassociative-math -fno-signed-zeros -fno-trapping-math)
# Element-wise and row kernels follow the reference runtime's order of operations exactly: no
# reassociation, no fused operations other than the explicit std::fma calls.
talmirone_gnu_source_options(${CMAKE_CURRENT_LIST_DIR}/kernels/ops.cpp ${CMAKE_CURRENT_LIST_DIR}/kernels/linear_int8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/attention_few_rows.cpp OPTIONS -O3 -fno-math-errno -fno-trapping-math -ffp-contract=off)
