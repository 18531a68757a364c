// Writes the files a model's FMU is built with, from what the binary serves:
//
//   fmu_files description OUTPUT.xml   modelDescription.xml, from the model's
//                                      variable table (the one the binary
//                                      serves its values from), so that the
//                                      value references, types, causalities,
//                                      sizes and start values an importer
//                                      reads are the ones the binary serves
//   fmu_files elf OUTPUT.map           GNU ld version script (Linux, ELF)
//   fmu_files def OUTPUT.def           module-definition file (Windows DLL)
//
// The export maps list the FMI 3.0 function list (ZENTOR_FMI3_FUNCTIONS in
// fmi3_api.h), so that each binary exports exactly the functions of the API.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fmi3_api.h"
#include "model_interface.hpp"

namespace {

using namespace zentor_fmu;

// ---- modelDescription.xml ------------------------------------------------------

std::string escaped(const char* text) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *c;
    }
  }
  return out;
}

// A start value or bound as modelDescription.xml writes it: integers without
// a decimal point, other values with the fewest digits that give them back.
std::string number(double x) {
  char text[32];
  if (std::fabs(x) < 9.0e15 && x == std::trunc(x)) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(x));
    return text;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, x);
    if (std::strtod(text, nullptr) == x) break;
  }
  return text;
}

std::string variable_xml(const Variable& v) {
  std::string x = "    <" + std::string(type_name(v.type)) + " name=\"" + v.name + "\" valueReference=\"" +
                  std::to_string(v.vr) + "\" description=\"" + escaped(v.description) + "\" causality=\"" +
                  causality_name(v.causality) + "\" variability=\"" + variability_name(v.variability) + "\"";
  if (v.unit != nullptr) x += std::string(" unit=\"") + v.unit + "\"";
  if (v.has_range) x += " min=\"" + number(v.min) + "\" max=\"" + number(v.max) + "\"";
  if (v.has_start) {
    // An array's start values are listed element by element, row by row.
    const std::string value = number(v.start);
    x += " start=\"" + value;
    for (size_t i = 1; i < element_count(v); ++i) x += " " + value;
    x += "\"";
  }
  if (dimension_count(v) == 0) return x + "/>\n";
  x += ">\n";
  for (size_t d = 0; d < dimension_count(v); ++d) {
    x += "      <Dimension start=\"" + std::to_string(v.dimensions[d]) + "\"/>\n";
  }
  return x + "    </" + type_name(v.type) + ">\n";
}

std::string model_description() {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += std::string("<fmiModelDescription fmiVersion=\"3.0\" modelName=\"") + kModelIdentifier +
       "\" instantiationToken=\"" + kInstantiationToken +
       "\" description=\"" + escaped(kModelDescriptionText) + "\" version=\"" + kModelVersion +
       "\" copyright=\"" + escaped(kModelCopyright) + "\" license=\"" + escaped(kModelLicense) +
       "\" generationTool=\"Zentor build\" variableNamingConvention=\"flat\">\n";
  x += std::string("  <CoSimulation modelIdentifier=\"") + kModelIdentifier +
       "\" canHandleVariableCommunicationStepSize=\"true\" canGetAndSetFMUState=\"true\""
       " canSerializeFMUState=\"true\" canBeInstantiatedOnlyOncePerProcess=\"false\" hasEventMode=\"false\""
       " providesIntermediateUpdate=\"false\" canReturnEarlyAfterIntermediateUpdate=\"false\"/>\n";
  x += "  <UnitDefinitions>\n";
  for (const Unit& u : kUnits) {
    x += std::string("    <Unit name=\"") + u.name + "\">\n      <BaseUnit " + u.base_unit + "/>\n    </Unit>\n";
  }
  x += "  </UnitDefinitions>\n";
  x += std::string("  <LogCategories>\n    <Category name=\"") + kLogCategory +
       "\" description=\"Calls refused with fmi3Error, and why; at instantiation, what the binary runs on\"/>\n"
       "  </LogCategories>\n";
  x += "  <DefaultExperiment startTime=\"" + number(kDefaultExperiment.start_time) + "\" stopTime=\"" +
       number(kDefaultExperiment.stop_time) + "\" stepSize=\"" + number(kDefaultExperiment.step_size) + "\"/>\n";
  x += "  <ModelVariables>\n";
  for (const Variable& v : kVariables) x += variable_xml(v);
  x += "  </ModelVariables>\n  <ModelStructure>\n";
  // Outputs hold zeros until the first step: no dependencies at initialization.
  for (const Variable& v : kVariables) {
    if (v.causality == Causality::kOutput) x += "    <Output valueReference=\"" + std::to_string(v.vr) + "\"/>\n";
  }
  for (const Variable& v : kVariables) {
    if (v.causality == Causality::kOutput) {
      x += "    <InitialUnknown valueReference=\"" + std::to_string(v.vr) + "\" dependencies=\"\"/>\n";
    }
  }
  x += "  </ModelStructure>\n</fmiModelDescription>\n";
  return x;
}

// ---- Export maps ---------------------------------------------------------------------

const char* const kFunctions[] = {
#define ZENTOR_FMU_EXPORT_NAME(name) #name,
    ZENTOR_FMI3_FUNCTIONS(ZENTOR_FMU_EXPORT_NAME)
#undef ZENTOR_FMU_EXPORT_NAME
};

std::string version_script() {
  std::string s = "{\n  global:\n";
  for (const char* f : kFunctions) s += std::string("    ") + f + ";\n";
  return s + "  local:\n    *;\n};\n";
}

std::string module_definition() {
  std::string s = std::string("LIBRARY ") + kModelIdentifier + ".dll\nEXPORTS\n";
  for (const char* f : kFunctions) s += std::string("  ") + f + "\n";
  return s;
}

bool write_file(const char* path, const std::string& text) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "%s: write failed\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc == 3 ? argv[1] : "";
  std::string text;
  if (what == "description") {
    text = model_description();
  } else if (what == "elf") {
    text = version_script();
  } else if (what == "def") {
    text = module_definition();
  } else {
    std::fprintf(stderr, "usage: %s description|elf|def OUTPUT\n", argv[0]);
    return 2;
  }
  return write_file(argv[2], text) ? 0 : 1;
}
