// The build machine's side of the test importer: unpacking an FMU archive
// (libzip) and reading its modelDescription.xml (expat), as a tool does.
// The cross-built test programs (Windows under wine, aarch64 under qemu-user)
// have neither library: they take an archive unpacked here (see
// use_unpacked_fmu in fmu_importer.hpp).
#pragma once

#include <string>
#include <vector>

#include "fmu_importer.hpp"

namespace fmu_test {

// Unpacks the zip archive `archive` into the existing directory `dir`. The
// archive's member names, in its order, go to `names`. False with the reason
// in `error` when the archive cannot be read, a member is damaged (libzip
// checks each member's CRC-32 as it is read) or a member's name would leave
// `dir`.
bool unzip(const std::string& archive, const std::string& dir, std::vector<std::string>& names, std::string& error);

// The elements of an XML document in document order, each with its
// attributes; a Dimension element goes into the `dimensions` of the element
// that holds it. False with the parser's reason (and line) in `error` when
// the text is not well-formed XML.
bool read_elements(const std::string& xml, std::vector<XmlElement>& elements, std::string& error);

// The FMU that fmu() loads: the archive `archive`, unpacked into a new
// temporary directory, and, when `binary` is not empty, that binary instead
// of the archive's one for this platform (a binary built from the archive's
// sources). Call before the first fmu(). A program built with
// ZENTOR_FMU_FILE loads that archive unless told otherwise.
void use_fmu(const std::string& archive, const std::string& binary = std::string());

}  // namespace fmu_test
