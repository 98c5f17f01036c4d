/*
 * Reads ELF files straight from disk, without loading them. ReadElfSection reads the whole file
 * into memory, checks every header offset against the file's size, and finds a section by looking
 * its name up in the section-name string table. WhyNotLoadable reads only the ELF header and
 * program headers through the stream. It checks the magic, class, byte order, machine and type,
 * then checks that every mapped segment and the section headers end within the file.
 */
#include "lw/host/elf_sections.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace lw::host {
namespace {

// The machine this program was built for: a plug-in built for another cannot load.
#if defined(__x86_64__)
constexpr unsigned kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kOwnMachine = EM_AARCH64;
#elif defined(__riscv)
constexpr unsigned kOwnMachine = EM_RISCV;
#else
#error "name this machine's ELF e_machine here"
#endif

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadElfSection(const std::string& path,
                                                        const std::string& section) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  // This is written as a subtraction after testing offset, so offset + size never overflows:
  // offset 100 with a size near 2^64 would wrap in a sum and seem to fit.
  auto fits = [&](std::uint64_t offset, std::uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
  };
  Elf64_Ehdr eh;
  if (!fits(0, sizeof eh)) return std::nullopt;
  std::memcpy(&eh, file.data(), sizeof eh);
  // e_shstrndx must name an existing header, since its section holds every section's name.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum)
    return std::nullopt;
  // e_shnum is widened before multiplying, so a count of 65535 cannot overflow.
  if (!fits(eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr))) return std::nullopt;
  auto header = [&](unsigned i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
    return sh;
  };
  const Elf64_Shdr names = header(eh.e_shstrndx);
  if (!fits(names.sh_offset, names.sh_size)) return std::nullopt;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = header(i);
    if (sh.sh_name >= names.sh_size) continue;
    const char* name = reinterpret_cast<const char*>(file.data() + names.sh_offset + sh.sh_name);
    const std::size_t room = names.sh_size - sh.sh_name;
    // A name with no terminating zero inside the string table is skipped, so the comparison never
    // reads past the table.
    if (strnlen(name, room) == room || section != name) continue;
    // The first header whose name matches decides the result: a SHT_NOBITS section has no bytes in
    // the file, so it gives nothing.
    if (sh.sh_type == SHT_NOBITS || !fits(sh.sh_offset, sh.sh_size)) return std::nullopt;
    return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(sh.sh_offset),
                                     file.begin() + static_cast<std::ptrdiff_t>(sh.sh_offset + sh.sh_size));
  }
  return std::nullopt;
}

std::optional<std::string> WhyNotLoadable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be read";
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  auto fits = [&](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  Elf64_Ehdr eh{};
  // Only as many bytes as the file holds are asked for, so the read succeeds even on a short file.
  // A file shorter than the magic counts as not ELF, and one with the magic but no whole header
  // counts as cut short.
  if (!in.read(reinterpret_cast<char*>(&eh), std::min<std::uint64_t>(size, sizeof eh)) ||
      size < SELFMAG || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
    return "not an ELF file";
  if (size < sizeof eh) return "cut short (" + std::to_string(size) + " bytes, no whole ELF header)";
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_machine != kOwnMachine)
    return "built for another machine (ELF class " + std::to_string(eh.e_ident[EI_CLASS]) +
           ", machine " + std::to_string(eh.e_machine) + "; this one is " +
           std::to_string(kOwnMachine) + ")";
  if (eh.e_type != ET_DYN) return "not a shared library";
  if (eh.e_phentsize != sizeof(Elf64_Phdr) ||
      !fits(eh.e_phoff, std::uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr)))
    return "cut short (" + std::to_string(size) + " bytes: its program headers are missing)";
  // Every segment the loader maps must lie within the file: a mapping past the end of
  // the file faults (SIGBUS) the first time it is touched.
  std::uint64_t needed = 0;
  in.seekg(static_cast<std::streamoff>(eh.e_phoff));
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph{};
    if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph)) return "cannot be read";
    if (ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC)
      needed = std::max(needed, ph.p_offset + ph.p_filesz);
  }
  // The section headers come last: a file cut anywhere loses them.
  if (eh.e_shoff != 0)
    needed = std::max(needed, eh.e_shoff + std::uint64_t{eh.e_shnum} * eh.e_shentsize);
  // For example, a 4096-byte file with a PT_LOAD segment at offset 0 of 8192 bytes gives "cut
  // short (4096 of at least 8192 bytes)".
  if (needed > size)
    return "cut short (" + std::to_string(size) + " of at least " + std::to_string(needed) +
           " bytes)";
  return std::nullopt;
}

}  // namespace lw::host
