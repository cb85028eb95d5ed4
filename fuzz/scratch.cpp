/*
 * Gives each input a fresh start on disk and in memory. Paths hang off one temporary directory
 * made on demand, while the configuration and the run built from it are held here as statics. A
 * target calls reset_globals before run(), because the optional behind run() is empty until then.
 */
#include "scratch.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "log/log.h"
#include "main/main.h"
#include "misc/misc.h"
#include "ui/status_screen.h"

namespace fs = std::filesystem;

namespace fuzz {

namespace {

std::string g_scratch;

void remove_scratch() {
  std::error_code ec;
  if (!g_scratch.empty()) fs::remove_all(g_scratch, ec);
}

void drop(const char*, int16_t) {}

}  // namespace

const std::string& scratch() {
  if (g_scratch.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "pelmora-fuzz-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    g_scratch = buf.data();
    std::atexit(remove_scratch);
    // Whatever a function writes relative to the current directory lands in the scratch tree.
    fs::current_path(g_scratch);
  }
  return g_scratch;
}

std::string dir(const std::string& rel) {
  std::string p = scratch() + "/" + rel;
  fs::create_directories(p);
  return p;
}

void empty_dir(const std::string& host_dir) {
  std::error_code ec;
  // Files the input made read-only must go too.
  for (auto it = fs::directory_iterator(host_dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    // A separate error code keeps one failed removal from ending the loop, whose condition tests
    // ec.
    std::error_code ec2;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec2);
    fs::remove_all(it->path(), ec2);
  }
  fs::create_directories(host_dir, ec);
}

void write_file(const std::string& host_path, std::string_view bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& host_path, const uint8_t* data, size_t size) {
  write_file(host_path, std::string_view(reinterpret_cast<const char*>(data), size));
}

namespace {
Config g_config;
std::optional<Run> g_run;
}  // namespace

void reset_globals() {
  reset_process_state();
  // The old run is destroyed before the configuration it was built from is overwritten; the new
  // one is built only once dir is set.
  g_run.reset();
  g_config = Config{};
  // The program's own state files (the mail journal) go to the configuration directory.
  g_config.dir = scratch() + "/";
  g_run.emplace(g_config);
  // The sink belongs to the run, so every new run needs it set again.
  log_set_sink(*g_run, drop);
}

Run& run() { return *g_run; }
Config& config() { return g_config; }
PLM_Cfg& cfg() { return g_config.record; }

}  // namespace fuzz
