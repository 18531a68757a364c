# Descriptions the schema must refuse, each made from the camera FMU's own
# modelDescription.xml by one regular-expression replacement (CMake's
# syntax; every match is replaced). Per case <name>:
#   broken_<name>_match    what is replaced (must occur in the description)
#   broken_<name>_replace  what it becomes
#   broken_<name>_reason   text xmllint's report must hold, naming the fault
set(broken_description_cases
  unknown_causality
  continuous_integer
  output_without_value_reference
  variable_without_value_reference
  unknown_element
  unknown_attribute
  missing_instantiation_token
  fmi_version_2
  output_of_no_variable
  value_reference_twice
  structure_out_of_order
  start_not_a_number
  bound_out_of_range
  undefined_unit
  unknown_naming_convention
  negative_dimension
  missing_co_simulation)

set(broken_unknown_causality_match "causality=\"parameter\"")
set(broken_unknown_causality_replace "causality=\"setting\"")
set(broken_unknown_causality_reason "attribute 'causality'")

# brightness and contrast are Int32: never continuous.
set(broken_continuous_integer_match "causality=\"parameter\" variability=\"tunable\"")
set(broken_continuous_integer_replace "causality=\"parameter\" variability=\"continuous\"")
set(broken_continuous_integer_reason "attribute 'variability'")

set(broken_output_without_value_reference_match "<Output valueReference=\"2\"/>")
set(broken_output_without_value_reference_replace "<Output/>")
set(broken_output_without_value_reference_reason "attribute 'valueReference' is required")

set(broken_variable_without_value_reference_match "name=\"grey\" valueReference=\"2\"")
set(broken_variable_without_value_reference_replace "name=\"grey\"")
set(broken_variable_without_value_reference_reason "attribute 'valueReference' is required")

set(broken_unknown_element_match "<ModelVariables>")
set(broken_unknown_element_replace "<ModelVariables>\n    <Float16 name=\"half\" valueReference=\"99\"/>")
set(broken_unknown_element_reason "Element 'Float16': This element is not expected")

set(broken_unknown_attribute_match "hasEventMode=\"false\"")
set(broken_unknown_attribute_replace "hasEventMode=\"false\" canRewind=\"true\"")
set(broken_unknown_attribute_reason "attribute 'canRewind': The attribute 'canRewind' is not allowed")

set(broken_missing_instantiation_token_match " instantiationToken=\"[^\"]*\"")
set(broken_missing_instantiation_token_replace "")
set(broken_missing_instantiation_token_reason "attribute 'instantiationToken' is required")

set(broken_fmi_version_2_match "fmiVersion=\"3\\.0\"")
set(broken_fmi_version_2_replace "fmiVersion=\"2.0\"")
set(broken_fmi_version_2_reason "attribute 'fmiVersion'")

set(broken_output_of_no_variable_match "<Output valueReference=\"2\"/>")
set(broken_output_of_no_variable_replace "<Output valueReference=\"77\"/>")
set(broken_output_of_no_variable_reason "key-sequence ['77'] of keyref 'unknownIsVariable'")

set(broken_value_reference_twice_match "name=\"adCode\" valueReference=\"3\"")
set(broken_value_reference_twice_replace "name=\"adCode\" valueReference=\"2\"")
set(broken_value_reference_twice_reason "Duplicate key-sequence ['2'] in key identity-constraint 'variableValueReference'")

# Initial unknowns come after the outputs.
set(broken_structure_out_of_order_match "<ModelStructure>\n")
set(broken_structure_out_of_order_replace "<ModelStructure>\n    <InitialUnknown valueReference=\"2\"/>\n")
set(broken_structure_out_of_order_reason "Element 'Output': This element is not expected")

# NaN and the infinities are no values of a description.
set(broken_start_not_a_number_match "start=\"0 0 ")
set(broken_start_not_a_number_replace "start=\"0 NaN ")
set(broken_start_not_a_number_reason "attribute 'start'")

set(broken_bound_out_of_range_match "min=\"0\" max=\"100\"")
set(broken_bound_out_of_range_replace "min=\"-2147483649\" max=\"100\"")
set(broken_bound_out_of_range_reason "attribute 'min'")

set(broken_undefined_unit_match "unit=\"V\"")
set(broken_undefined_unit_replace "unit=\"mV\"")
set(broken_undefined_unit_reason "key-sequence ['mV'] of keyref 'variableUnitIsDefined'")

set(broken_unknown_naming_convention_match "variableNamingConvention=\"flat\"")
set(broken_unknown_naming_convention_replace "variableNamingConvention=\"dotted\"")
set(broken_unknown_naming_convention_reason "attribute 'variableNamingConvention'")

set(broken_negative_dimension_match "<Dimension start=\"256\"/>")
set(broken_negative_dimension_replace "<Dimension start=\"-256\"/>")
set(broken_negative_dimension_reason "Element 'Dimension', attribute 'start'")

set(broken_missing_co_simulation_match "  <CoSimulation [^>]*/>\n")
set(broken_missing_co_simulation_replace "")
set(broken_missing_co_simulation_reason "Expected is ( CoSimulation )")
