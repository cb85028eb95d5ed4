// ECHOLIST: the echo list for Yuppie!. The system's default origin, a comment naming the
// program, then "TAG , description" for every area whose security level is at most ECHOSEC:
//
//   Default origin ! Joe Sysop
//   ; Echolist created by Pelmora v1.00B-25;
//   ALPHA.ECHO , The alpha echo
//   ;
//   ;
#include "adf/echolist.h"

#include <string>

#include "adf/list_writer.h"
#include "adf/reader.h"
#include "config/config.h"
#include "log/log.h"
#include "misc/misc.h"
#include "misc/strings.h"
#include "misc/version.h"

ExitCode echolist(Run& run) {
  log_puts(run, "Creating Echolist for Yuppie! from DBRIDGE.ADF", 1);
  run.progress().begin();

  if (!adf_exists(run)) return adf_missing(run);
  ADF_File adf;
  if (!adf_open_read(run, &adf)) return adf_open_failed(run, adf, "the echo list not changed");

  if (ExitCode e = adf_recognise(run, &adf, false); e != ExitCode::ok) return e;
  ADF_Out out;
  if (!adf_out_create(run, &out, field_text(run.cfg.echo_list))) return adf_out_failed(run, out);

  std::string line = "Default origin ! ";
  line.append(field_text(run.cfg.owner_name));
  line += "\r\n; Echolist created by Pelmora v";
  line += PLM_VERSION;
  line += ";\r\n";
  adf_out_put(&out, line);

  const unsigned count = adf.count;
  log_printf(run, 2, "Gathering information from %u defined areas", count);

  // Security levels compare as unsigned 16-bit numbers.
  const uint16_t limit = static_cast<uint16_t>(run.cfg.echo_sec);
  AdfDisplay display(run.progress(), AdfDisplay::Form::plain, count);
  AdfRecord rec;
  for (unsigned i = 0; i < count; ++i) {
    display.at(i);
    if (!adf_next(&adf, &rec)) break;
    if (rec.allocated() == 0 || rec.security() > limit) continue;
    char* p = adf_out_room(&out, 16 + 3 + 40 + 2);
    p = adf_put(p, rec.tag());
    p = adf_put(p, " , ");
    p = adf_put(p, rec.description());
    adf_out_done(&out, adf_put(p, "\r\n"));
  }

  display.show();
  adf_out_put(&out, ";\r\n;\r\n");
  if (ExitCode e = adf_end_pass(run, &adf, &out); e != ExitCode::ok) return e;
  if (!adf_out_close(&out)) return adf_out_failed(run, out);
  return ExitCode::ok;
}
