# Descriptions made from the camera FMU's own modelDescription.xml by one
# regular-expression replacement (CMake's syntax; every match is replaced),
# checked against the schema by check_description_case.cmake. Per case <name>:
#   case_<name>_match    what is replaced (must occur in the description)
#   case_<name>_replace  what it becomes
#   case_<name>_reason   for a refused case: text xmllint's report must hold,
#                        naming the fault
#
# Refused: each breaks one rule of the FMI 3.0 description.
set(refused_description_cases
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
  alias_named_as_variable
  structure_out_of_order
  start_not_a_number
  bound_out_of_range
  undefined_unit
  unknown_naming_convention
  negative_dimension
  missing_co_simulation)
# Accepted: valid FMI 3.0 descriptions that use what the camera's does not
# (the other variable types, aliases, sizes from structural parameters,
# dependencies, display units, the optional attributes of the model).
set(accepted_description_cases
  every_variable_type
  size_from_structural_parameter
  output_dependencies
  display_unit
  model_attributes)

set(case_unknown_causality_match "causality=\"parameter\"")
set(case_unknown_causality_replace "causality=\"setting\"")
set(case_unknown_causality_reason "attribute 'causality'")

# brightness and contrast are Int32: never continuous.
set(case_continuous_integer_match "causality=\"parameter\" variability=\"tunable\"")
set(case_continuous_integer_replace "causality=\"parameter\" variability=\"continuous\"")
set(case_continuous_integer_reason "attribute 'variability'")

set(case_output_without_value_reference_match "<Output valueReference=\"2\"/>")
set(case_output_without_value_reference_replace "<Output/>")
set(case_output_without_value_reference_reason "attribute 'valueReference' is required")

set(case_variable_without_value_reference_match "name=\"grey\" valueReference=\"2\"")
set(case_variable_without_value_reference_replace "name=\"grey\"")
set(case_variable_without_value_reference_reason "attribute 'valueReference' is required")

set(case_unknown_element_match "<ModelVariables>")
set(case_unknown_element_replace "<ModelVariables>\n    <Float16 name=\"half\" valueReference=\"99\"/>")
set(case_unknown_element_reason "Element 'Float16': This element is not expected")

set(case_unknown_attribute_match "hasEventMode=\"false\"")
set(case_unknown_attribute_replace "hasEventMode=\"false\" canRewind=\"true\"")
set(case_unknown_attribute_reason "attribute 'canRewind': The attribute 'canRewind' is not allowed")

set(case_missing_instantiation_token_match " instantiationToken=\"[^\"]*\"")
set(case_missing_instantiation_token_replace "")
set(case_missing_instantiation_token_reason "attribute 'instantiationToken' is required")

set(case_fmi_version_2_match "fmiVersion=\"3\\.0\"")
set(case_fmi_version_2_replace "fmiVersion=\"2.0\"")
set(case_fmi_version_2_reason "attribute 'fmiVersion'")

set(case_output_of_no_variable_match "<Output valueReference=\"2\"/>")
set(case_output_of_no_variable_replace "<Output valueReference=\"77\"/>")
set(case_output_of_no_variable_reason "key-sequence ['77'] of keyref 'unknownIsVariable'")

set(case_value_reference_twice_match "name=\"adCode\" valueReference=\"3\"")
set(case_value_reference_twice_replace "name=\"adCode\" valueReference=\"2\"")
set(case_value_reference_twice_reason "Duplicate key-sequence ['2'] in key identity-constraint 'variableValueReference'")

set(case_alias_named_as_variable_match "(<Int32 name=\"contrast\"[^>]*)/>")
set(case_alias_named_as_variable_replace "\\1>\n      <Alias name=\"brightness\"/>\n    </Int32>")
set(case_alias_named_as_variable_reason "Duplicate key-sequence ['brightness'] in key identity-constraint 'variableName'")

# Initial unknowns come after the outputs.
set(case_structure_out_of_order_match "<ModelStructure>\n")
set(case_structure_out_of_order_replace "<ModelStructure>\n    <InitialUnknown valueReference=\"2\"/>\n")
set(case_structure_out_of_order_reason "Element 'Output': This element is not expected")

# NaN and the infinities are no values of a description.
set(case_start_not_a_number_match "start=\"0 0 ")
set(case_start_not_a_number_replace "start=\"0 NaN ")
set(case_start_not_a_number_reason "attribute 'start'")

set(case_bound_out_of_range_match "min=\"0\" max=\"100\"")
set(case_bound_out_of_range_replace "min=\"-2147483649\" max=\"100\"")
set(case_bound_out_of_range_reason "attribute 'min'")

set(case_undefined_unit_match "unit=\"V\"")
set(case_undefined_unit_replace "unit=\"mV\"")
set(case_undefined_unit_reason "key-sequence ['mV'] of keyref 'variableUnitIsDefined'")

set(case_unknown_naming_convention_match "variableNamingConvention=\"flat\"")
set(case_unknown_naming_convention_replace "variableNamingConvention=\"dotted\"")
set(case_unknown_naming_convention_reason "attribute 'variableNamingConvention'")

set(case_negative_dimension_match "<Dimension start=\"256\"/>")
set(case_negative_dimension_replace "<Dimension start=\"-256\"/>")
set(case_negative_dimension_reason "Element 'Dimension', attribute 'start'")

set(case_missing_co_simulation_match "  <CoSimulation [^>]*/>\n")
set(case_missing_co_simulation_replace "")
set(case_missing_co_simulation_reason "Expected is ( CoSimulation )")

set(case_every_variable_type_match "<ModelVariables>\n")
set(case_every_variable_type_replace [=[<ModelVariables>
    <Int8 name="i8" valueReference="100" causality="parameter" variability="fixed" min="-128" max="127" start="-128"/>
    <Int16 name="i16" valueReference="101" causality="local" variability="discrete" start="-32768"/>
    <UInt32 name="u32" valueReference="102" causality="input" start="4294967295"/>
    <UInt64 name="u64" valueReference="103" causality="output" variability="discrete" max="18446744073709551615"/>
    <Int64 name="i64" valueReference="104" causality="parameter" variability="tunable" start="-9223372036854775808"/>
    <Float64 name="angle" valueReference="105" causality="local" variability="continuous" quantity="Angle" start="1e-300" nominal="0.5" initial="approx">
      <Alias name="angleAlias" description="the same angle" displayUnit="deg"/>
    </Float64>
    <Float64 name="der(angle)" valueReference="106" causality="local" derivative="105" initial="calculated"/>
    <Boolean name="flags" valueReference="107" causality="parameter" variability="fixed" start="true false 0 1">
      <Dimension start="4"/>
    </Boolean>
    <String name="label" valueReference="108" causality="parameter" variability="fixed">
      <Dimension start="2"/>
      <Start value="left"/>
      <Start value=""/>
    </String>
    <Binary name="packet" valueReference="109" causality="input" mimeType="application/octet-stream" maxSize="8">
      <Start value="00ff10"/>
      <Alias name="packetAlias"/>
    </Binary>
    <Clock name="tick" valueReference="110" causality="input" variability="discrete" intervalVariability="constant" intervalDecimal="0.25" priority="0"/>
]=])

set(case_size_from_structural_parameter_match "<ModelVariables>\n")
set(case_size_from_structural_parameter_replace [=[<ModelVariables>
    <UInt64 name="rows" valueReference="120" causality="structuralParameter" variability="fixed" start="3"/>
    <Float32 name="column" valueReference="121" causality="local" variability="discrete" start="0.5 1.5 2.5">
      <Dimension valueReference="120"/>
    </Float32>
]=])

set(case_output_dependencies_match "<Output valueReference=\"2\"/>")
set(case_output_dependencies_replace
    "<Output valueReference=\"2\" dependencies=\"1 5 6\" dependenciesKind=\"dependent tunable tunable\"/>")

set(case_display_unit_match "<BaseUnit s=\"1\"/>")
set(case_display_unit_replace "<BaseUnit s=\"1\" factor=\"1\" offset=\"0\"/>\n      <DisplayUnit name=\"ms\" factor=\"1000\"/>")

set(case_model_attributes_match "generationTool=")
set(case_model_attributes_replace
    "author=\"A\" generationDateAndTime=\"2026-01-01T00:00:00Z\" generationTool=")
