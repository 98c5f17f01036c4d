/*
 * Locates plug-in shared libraries along a search path made of the program's own plug-in folder
 * followed by the colon-separated folders of FXHOST_PLUGIN_PATH, in that order. FindPlugin turns a
 * name or path into one file, and the first folder that holds it wins. ListPlugins gathers every
 * .so file along the path and keeps the first file of each name. Both build their error text from
 * the same folder list.
 */
#include "lw/host/plugin_search.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

namespace lw::host {

namespace {

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  // On failure the empty path comes back, and OwnPluginFolder then never treats the program as
  // part of the build tree.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

bool IsInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // The comparison is by path component, so /a/b holds /a/b/c but not /a/bc.
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

std::string FolderList() {
  std::string text;
  for (const auto& folder : PluginSearchPath())
    text += (text.empty() ? "" : ", ") + folder.string();
  return text;
}

}  // namespace

std::filesystem::path OwnPluginFolder() {
  namespace fs = std::filesystem;
  const fs::path exeFolder = ExecutableFolder();
  const fs::path installed = (exeFolder / LW_PLUGIN_DIR_FROM_BINDIR).lexically_normal();
  std::error_code ec;
  // An installed folder that exists wins before the build tree is checked. A filesystem error
  // counts as not a directory.
  if (fs::is_directory(installed, ec)) return installed;
  // A program of the build tree (fxhost, the tests, the benchmarks) has no installed
  // layout around it: it takes the build's plug-ins. Only a program inside that tree
  // does, so an installed fxhost never picks up a build's leftovers.
  const fs::path buildTree = fs::weakly_canonical(LW_BUILD_DIR, ec);
  if (!exeFolder.empty() && !ec && IsInside(exeFolder, buildTree)) return LW_BUILD_PLUGIN_DIR;
  return installed;
}

std::vector<std::filesystem::path> PluginSearchPath() {
  std::vector<std::filesystem::path> folders{OwnPluginFolder()};
  if (const char* extra = std::getenv("FXHOST_PLUGIN_PATH")) {
    std::stringstream list(extra);
    // Empty entries are dropped, so "a::b:" adds only a and b.
    for (std::string folder; std::getline(list, folder, ':');)
      if (!folder.empty()) folders.emplace_back(folder);
  }
  return folders;
}

std::runtime_error NoPluginsFound() {
  return std::runtime_error("no plug-ins found in " + FolderList() + " (set FXHOST_PLUGIN_PATH)");
}

std::filesystem::path FindPlugin(const std::string& nameOrPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A name with a '/' is only ever a path, so a missing file is an error. A bare "x.so" missing
  // from the working folder falls through to the search.
  if (nameOrPath.find('/') != std::string::npos || nameOrPath.ends_with(".so")) {
    if (fs::is_regular_file(nameOrPath, ec)) return fs::absolute(nameOrPath);
    if (nameOrPath.find('/') != std::string::npos)
      throw std::runtime_error("no plug-in file " + nameOrPath);
  }
  // A bare name gains the suffix, for example "blur" becomes "blur.so".
  std::string file = nameOrPath.ends_with(".so") ? nameOrPath : nameOrPath + ".so";
  for (const auto& folder : PluginSearchPath())
    if (fs::is_regular_file(folder / file, ec)) return folder / file;
  throw std::runtime_error("no plug-in named '" + nameOrPath + "' in " + FolderList() +
                           " (try 'fxhost list', or set FXHOST_PLUGIN_PATH)");
}

std::vector<std::filesystem::path> ListPlugins() {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  std::set<std::string> seen;
  for (const auto& folder : PluginSearchPath()) {
    std::error_code ec;
    std::vector<fs::path> here;
    // A folder that is missing or unreadable sets ec and yields no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".so") here.push_back(entry.path());
    std::sort(here.begin(), here.end());
    for (const auto& p : here)
      if (seen.insert(p.filename().string()).second) found.push_back(p);
  }
  return found;
}

}  // namespace lw::host
