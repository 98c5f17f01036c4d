// Reading a named section from an ELF file without loading it: how the host finds a
// plug-in's thumbnail and module name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lw::host {

// The section's bytes, or nothing when the file is no 64-bit ELF or lacks it.
std::optional<std::vector<std::uint8_t>> ReadElfSection(const std::string& path,
                                                        const std::string& section);

// Why the file cannot be loaded as a plug-in of this program (not an ELF file, for another
// machine, not a shared library, cut short), found from its headers before anything is
// mapped; nothing when it may be loaded.
std::optional<std::string> WhyNotLoadable(const std::string& path);

}  // namespace lw::host
