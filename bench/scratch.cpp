// The scratch folders of the whole sweeps, and their removal on every way out.
#include "scratch.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "kit.hpp"

namespace {

// The folders made, by the way of writing they are kept for.
std::map<std::string, std::string>& made() {
  static std::map<std::string, std::string> folders;
  return folders;
}

void remove_made() {
  for (const auto& [name, path] : made()) remove_folder(path);
  made().clear();
}

}  // namespace

void give_up(const char* what) {
  std::perror(what);
  remove_made();
  std::exit(1);
}

scratch_folder::scratch_folder(const std::string& name) {
  char old[4096];
  if (getcwd(old, sizeof old) == nullptr) give_up("getcwd");
  old_ = old;
  std::string& path = made()[name];
  fresh_ = path.empty();
  if (fresh_) {
    if (made().size() == 1) std::atexit(remove_made);
    const char* parent = std::getenv("TAVREL_BENCH_DIR");
    path = fresh_folder("bench-" + name, parent != nullptr ? parent : "/tmp");
    if (path.empty()) give_up("scratch folder");
  }
  if (chdir(path.c_str()) != 0) give_up("chdir");
}

scratch_folder::~scratch_folder() {
  if (chdir(old_.c_str()) != 0) std::perror("chdir");
}
