// A pair of systems for the mail tests: this system 1:100/201 and its uplink 1:100/200, both
// running D'Bridge, each with its own directories in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "test_util.h"

namespace mailtest {

template <size_t N>
void set_field(char (&f)[N], const std::string& value) {
  std::snprintf(f, N, "%s", value.c_str());
}

struct Systems {
  test::ScratchDir scratch;
  // Host paths ending in '/', as the configuration holds them.
  std::string own_queue, own_out, own_netmail, own_inmail;
  std::string up_queue, up_out, up_netmail, up_inmail;

  Systems() {
    test::reset_globals();
    auto dir = [&](const char* rel) {
      test::make_dirs(scratch / rel);
      return scratch / rel + "/";
    };
    own_queue = dir("c/queue");
    own_out = dir("c/outbound");
    own_netmail = dir("c/netmail");
    own_inmail = dir("c/inmail");
    up_queue = dir("u/queue");
    up_out = dir("u/outbound");
    up_netmail = dir("u/netmail");
    up_inmail = dir("u/inmail");

    PLM_Cfg& c = test::cfg();
    c.own_zone = 1, c.own_net = 100, c.own_node = 201, c.own_point = 0;
    c.up_zone = 1, c.up_net = 100, c.up_node = 200, c.up_point = 0;
    c.is_node = -1;
    c.own_mailer = -1;
    c.up_mailer = -1;
    set_field(c.own_queue, own_queue);
    set_field(c.own_packets, own_out);
    set_field(c.own_netmail, own_netmail);
    set_field(c.own_inmail, own_inmail);
    set_field(c.up_queue, up_queue);
    set_field(c.up_packets, up_out);
    set_field(c.up_netmail, up_netmail);
    set_field(c.up_inmail, up_inmail);
    // The move journal lives beside the configuration.
    test::make_dirs(scratch / "cfg");
    test::config().dir = scratch / "cfg/";
    // The identity the first mail run makes (mail/identity.h), made here so that the counted
    // file operations of a test are those of the move.
    const dos::HostPath cfg_dir = dos::absolute_host_dir(dos::HostPath(scratch / "cfg"));
    dos::FileId id;
    EXPECT_TRUE(dos::entry_identity_host(cfg_dir, &id));
    test::write_file(scratch / "cfg/.PELMORA.ID",
                     "PELMORA-ID 1\n0123456789abcdef\n" + std::to_string(id.dev) + " " +
                         std::to_string(id.ino) + "\n" + cfg_dir.str() + "\n");
  }

  // Makes this system the point 1:100/200.5 of its uplink.
  void be_point(uint16_t fake_net) {
    test::cfg().own_node = 200;
    test::cfg().own_point = 5;
    test::cfg().own_fake = fake_net;
    test::cfg().is_node = 0;
  }
};

// Every name in a host directory, hidden ones included, sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The program's claims and temporary copies (".pelmora-claim-...", ".pelmora-copy-...") left in
// any mail directory of the pair.
inline std::vector<std::string> hidden_names(const Systems& s) {
  std::vector<std::string> out;
  for (const std::string& dir :
       {s.own_queue, s.own_out, s.own_inmail, s.up_queue, s.up_out, s.up_inmail}) {
    for (const std::string& name : names_in(dir)) {
      if (name.rfind(".pelmora-", 0) == 0) out.push_back(dir + name);
    }
  }
  return out;
}

}  // namespace mailtest
