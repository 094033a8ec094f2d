# The string-method support and the tagged values are called only by outside programs: every
# one of their operations and state variables must be exported from the engine library.
#   cmake -DNM=<nm> -DLIB=<libkestro.so> -P check_string_method_exports.cmake
set(functions
  asm_cv::map_periodic asm_cv::dist asm_cv::cv_bond asm_cv::cv_angle asm_cv::cv_dihedral
  asm_cv::cv_pointplane
  asm_utilities::next_unit asm_utilities::write_error asm_utilities::lines asm_utilities::lines2
  asm_utilities::read_string asm_utilities::coordinates_write asm_utilities::matinv
  asm_splines_utilities::thomas asm_splines_utilities::splinematrix asm_splines_utilities::solve
  asm_splines_utilities::cubicsplines asm_splines_utilities::cubicsplinesnd
  asm_splines_utilities::cubicsplinesfit asm_splines_utilities::cubicsplinesfitnd
  asm_splines_utilities::spline_value asm_splines_utilities::spline_der
  asm_splines_utilities::spline_integrate asm_splines_utilities::spline_min
  asm_splines_utilities::spline_max asm_splines_utilities::spline_value_nd
  asm_splines_utilities::spline_der_nd asm_splines_utilities::spline_grad_mod_nd
  asm_multicv::prepare_multicv asm_multicv::extend_multicv_list asm_multicv::calculate_multicv
  asm_multicv::get_center asm_multicv::unpack_gradient asm_multicv::set_xyz asm_multicv::get_xyz
  asm_cv_utilities::prepare_cvs asm_cv_utilities::update_cvs asm_cv_utilities::get_m
  asm_cv_utilities::pack_m asm_cv_utilities::unpack_m asm_cv_utilities::matmulp
  asm_cv_utilities::dot_product_m asm_cv_utilities::len2_m asm_cv_utilities::len_m
  asm_cv_utilities::dist_m asm_cv_utilities::normalize_m asm_cv_utilities::map_periodic
  asm_cv_utilities::cv_distance2 asm_cv_utilities::cv_distance asm_cv_utilities::to_period
  asm_cv_utilities::to_continuous asm_cv_utilities::to_box
  nfe_value::value_is_integer nfe_value::value_is_real nfe_value::value_is_string
  nfe_value::value_is_list nfe_value::value_is_empty nfe_value::value_get_integer
  nfe_value::value_get_real nfe_value::value_get_string nfe_value::value_get_list
  nfe_value::assign_i_to_v nfe_value::assign_r_to_v nfe_value::assign_s_to_v
  nfe_value::assign_v_to_v nfe_value::append_i_to_v nfe_value::append_r_to_v
  nfe_value::append_s_to_v nfe_value::append_v_to_v nfe_value::value_cleanup
  nfe_value::value_print nfe_value::Value_t::~Value_t)
set(variables
  asm_multicv::multicv_list asm_multicv::centers asm_multicv::centers_gradient
  asm_cv_utilities::ncv asm_cv_utilities::msize asm_cv_utilities::cv_list asm_cv_utilities::cvs
  asm_cv_utilities::jacobian asm_cv_utilities::m)

execute_process(COMMAND ${NM} -D --defined-only -C ${LIB} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
set(missing "")
foreach(f IN LISTS functions)
  string(FIND "${text}" " T kestro::${f}(" at)
  if(at EQUAL -1)
    list(APPEND missing "${f}()")
  endif()
endforeach()
foreach(v IN LISTS variables)
  string(REGEX MATCH " [BDR] kestro::${v}\n" hit "${text}")
  if(NOT hit)
    list(APPEND missing "${v}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${LIB} does not export: ${missing}")
endif()
message(STATUS "string-method operations and state exported from ${LIB}")
