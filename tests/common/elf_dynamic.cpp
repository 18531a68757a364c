/*
 * Reads a whole file into memory, checks the ELF magic and the 64-bit class, copies every section
 * header, then scans the dynamic section for DT_NEEDED and DT_SONAME entries and the dynamic
 * symbol table for exported names, looking each name up in the string table its section links to.
 * Every read of the image goes through at(), so a short or damaged file ends a scan early or fills
 * in error instead of reading past the buffer.
 */
#include "elf_dynamic.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace testing_elf {
namespace {

template <class T>
bool at(const std::vector<char>& img, size_t off, T& out) {
  // The check is written as a subtraction so that a huge offset from a damaged header cannot wrap
  // around: with 4 bytes left and an 8-byte T, 4 < 8 and the read is refused.
  if (off > img.size() || img.size() - off < sizeof(T)) return false;
  std::memcpy(&out, img.data() + off, sizeof(T));
  return true;
}

// The name runs to its NUL or to the end of the image, whichever comes first; an offset past the
// image gives an empty name.
std::string str_at(const std::vector<char>& img, const Elf64_Shdr& strtab, size_t idx) {
  size_t off = strtab.sh_offset + idx;
  if (off >= img.size()) return {};
  size_t end = off;
  while (end < img.size() && img[end] != '\0') ++end;
  return std::string(img.data() + off, end - off);
}

}  // namespace

DynamicInfo read_dynamic(const std::string& path) {
  DynamicInfo info;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    info.error = "cannot open " + path;
    return info;
  }
  std::vector<char> img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Elf64_Ehdr eh;
  if (!at(img, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
    info.error = "not a 64-bit ELF file: " + path;
    return info;
  }
  // With e_shnum zero nothing is scanned and the result has no error and no entries.
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  for (size_t i = 0; i < sh.size(); ++i) {
    if (!at(img, eh.e_shoff + i * sizeof(Elf64_Shdr), sh[i])) {
      info.error = "truncated section headers";
      return info;
    }
  }
  for (const Elf64_Shdr& s : sh) {
    // For these sections sh_link names their string table; a link outside the header list would
    // index past sh, so the section is skipped.
    if (s.sh_link >= sh.size()) continue;
    const Elf64_Shdr& strtab = sh[s.sh_link];
    if (s.sh_type == SHT_DYNAMIC) {
      for (size_t off = s.sh_offset; off + sizeof(Elf64_Dyn) <= s.sh_offset + s.sh_size; off += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d;
        // DT_NULL ends the dynamic array even if the section runs on.
        if (!at(img, off, d) || d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_NEEDED) info.needed.push_back(str_at(img, strtab, d.d_un.d_val));
        if (d.d_tag == DT_SONAME) info.soname = str_at(img, strtab, d.d_un.d_val);
      }
    } else if (s.sh_type == SHT_DYNSYM) {
      // Entry 0 of an ELF symbol table is the reserved null symbol, so the scan starts one entry
      // in.
      for (size_t off = s.sh_offset + sizeof(Elf64_Sym); off + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size;
           off += sizeof(Elf64_Sym)) {
        Elf64_Sym sym;
        if (!at(img, off, sym)) break;
        const int bind = ELF64_ST_BIND(sym.st_info);
        const int vis = ELF64_ST_VISIBILITY(sym.st_other);
        // An undefined symbol is one the library imports, not one it exports.
        if (sym.st_shndx == SHN_UNDEF) continue;
        if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
        if (vis != STV_DEFAULT && vis != STV_PROTECTED) continue;
        info.exported.insert(str_at(img, strtab, sym.st_name));
      }
    }
  }
  return info;
}

}  // namespace testing_elf
