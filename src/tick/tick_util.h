// Helpers shared by TICKFIX and TICKCHK: names, search patterns, the decisions both functions
// take over a TIC line or a netmail subject, and the DIR flag of a stored message's FLAGS line.
//
// The decisions are pure: they look at the text and ask a Lookup what is on disk, so that the
// loops of the two functions only read, log and write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/settle.h"
#include "dos/dos.h"
#include "misc/exit_code.h"
#include "misc/strings.h"

namespace tick {

// ASCII case-insensitive comparison of a text's end.
bool iends_with(std::string_view text, std::string_view suffix);

// Index of the first character of the last path component (after the last '\', '/' or ':').
size_t name_start(std::string_view path);

// The pattern that finds "the same name with any extension": the text up to and including the
// last '.' of its last component, then '*' ("C:\IN\AP.ZIP" -> "C:\IN\AP.*"). A point at the very
// first position does not count. Without such a point the path is returned unchanged.
std::string any_extension(std::string_view path);

// NAME.BAD and NAME.BA0 ... NAME.BA9: the names under which tick processors put aside TICs they
// could not handle, and the work copies of TICs that earlier versions of this program left when
// they were stopped. Either holds the text of a TIC, so such a file is never offered as the file a
// TIC or netmail carries.
bool is_work_copy(std::string_view name);

// What the decisions may ask of the disk. Either fails when the directory cannot be examined or
// listed: its answer is then no answer, never "not there".
struct Lookup {
  // *there: a plain file of this DOS path exists.
  std::function<dos::Status(const std::string& path, bool* there)> exists;
  // *names: the names (without directory) of the plain files that match a DOS pattern, in search
  // order.
  std::function<dos::Status(const std::string& pattern, std::vector<std::string>* names)> find;
};

// The directory part of a DOS path, up to and including its last separator ("" when none).
inline std::string dir_of(std::string_view path) {
  return std::string(path.substr(0, name_start(path)));
}

// True for a name that holds a DOS wildcard ('*' or '?').
inline bool has_wildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// The failure of a search: "Cannot list DIR: REASON" (DIR as the configuration or the subject
// names it), logged at level 1 and kept for standard error; the run's code becomes 2.
[[nodiscard]] ExitCode cannot_list(Run& run, std::string_view dir, const dos::Error& error);

// The files (DOS paths) a run would change or delete, looked at before any of them is: each is
// looked at, those not yet seen unchanged for the settle time are waited for once, all together,
// and looked at again. Returns those still not settled (or gone meanwhile): they are left for the
// next run. A file that cannot be looked at for another reason is not returned: opening it says
// why.
std::set<std::string> still_arriving(SettleWatch& watch, const std::vector<std::string>& paths);

// Whether a file (a DOS path) that a change is to name or describe has settled: looked at, and
// when it has not, looked at again after the run's one wait (when it has not waited yet).
bool payload_settled(SettleWatch& watch, const std::string& path);

// The host path of a DOS path, for the settle watch (empty when it cannot be reached).
dos::HostPath watch_path(std::string_view dos_path);

// Opens a TIC or a netmail that is about to be changed or deleted, for update (no symbolic link
// when `no_follow`), and tests that no other program holds it write-locked: neither an exclusive
// flock (the share lock of another program of ours) nor a POSIX write lock on any part of it
// (Samba's form of a Windows program's byte-range lock). A file in use is left: "Left PATH alone:
// another program holds it locked", a failure.
struct Unlocked {
  ExitCode code = ExitCode::ok;  // ok: the file is open and free; else the failure's code
  // Why the file could not be opened for update (its line is the caller's to log); none when it
  // opened but is in use or its locks could not be tested (the line logged already).
  dos::Error error;
};
[[nodiscard]] Unlocked open_unlocked(Run& run, dos::File& f, const std::string& path,
                                     bool no_follow);

// The lookup of the running system: dos::file_exists and dos::find_files.
Lookup disk_lookup();

// ---------------------------------------------------------------------------------------------
// Files written anew as a group: each new text waits in its hidden temporary file (written, its
// writeback started) until the group is committed. Then every new text is flushed to the disk
// first (one flush of the file system for the group, see dos::Replacement::flush_group), and each
// is renamed over its file: a kill at any moment leaves every file old or new, and the disk is
// waited for once per group rather than twice per file. Each directory that took a rename is
// flushed once, by sync_dirs() at the end of the run.
class ReplaceGroup {
 public:
  // What could not be done: the path given to add(), the step ("write" for the flush of the new
  // text, "replace" for the rename, "flush the directory" for sync_dirs) and its error. The file
  // stays as it was (for "write" and "replace") and its temporary file is removed. Its result is
  // the failure's exit code, which the group hands back from commit() and sync_dirs().
  using Failure =
      std::function<ExitCode(const std::string& path, const char* step, const dos::Error& error)>;
  explicit ReplaceGroup(Failure on_failure) : on_failure_(std::move(on_failure)) {}
  // Takes a replacement whose new content is written; commits the group when it is full.
  [[nodiscard]] ExitCode add(std::string path, std::unique_ptr<dos::Replacement> work);
  // Puts the pending replacements in place. Interrupted (before or during the flushes), it drops
  // them instead: the files stay as they were, the temporary files are removed.
  [[nodiscard]] ExitCode commit();
  // Flushes every directory that took a rename, once. `also`: a directory (a DOS path) whose
  // entries changed otherwise (a deletion), flushed unless it is one of them already.
  [[nodiscard]] ExitCode sync_dirs(const std::string& also = "");
  // True while replacements wait for commit().
  bool pending() const { return !pending_.empty(); }

  // At most this many temporary files are open at once: more are committed in several groups.
  static constexpr size_t kMaxOpen = 256;

 private:
  struct Pending {
    std::string path;
    std::unique_ptr<dos::Replacement> work;
  };
  Failure on_failure_;
  std::vector<Pending> pending_;
  // A replacement put in place, per directory (host path): it flushes that directory.
  std::map<dos::HostPath, std::unique_ptr<dos::Replacement>> dirs_;
};

// ---------------------------------------------------------------------------------------------
// TICKCHK: a "File " line of a TIC.

enum class FileOutcome {
  present,   // the named file is there: the line stays
  replaced,  // missing, but the same name with another extension is there: the line names it
  missing,   // missing, nothing to name instead
  refused,   // a name that could lead out of the inbound directory: counted as missing
  unknown,   // the inbound directory could not be searched (`error`): neither present nor missing
  // A name with bytes outside ASCII that is not there, or that the DOS code page does not take
  // both ways: it may be there in another code page's spelling. Never grounds for deleting the
  // TIC: it stays as it is, and the run ends with code 2.
  not_found,
};

struct FileLine {
  std::string path;  // the inbound directory and the name, trimmed as a whole
  std::string name;  // the name alone (the path after the inbound directory)
  FileOutcome outcome = FileOutcome::present;
  std::string replacement;  // for `replaced`: the name found, as it is on disk
  std::string new_line;     // for `replaced`: "File NAME" CR LF
  dos::Error error;         // for `unknown`: why the search failed
};

// True when a name holds a byte outside ASCII (a letter of the DOS code page).
bool has_high_byte(std::string_view name);
// A name as a log line shows it: bytes outside printable ASCII as \xNN, so that the line says
// exactly which bytes the name holds.
std::string shown_bytes(std::string_view name);

// A whole line of a TIC, however long. Not a "File " line: nullopt. Otherwise the file it names
// in the inbound directory and what becomes of the line.
std::optional<FileLine> check_file_line(std::string_view line, std::string_view inbound,
                                        const Lookup& lookup);

// The line of a text that begins at `pos` ends after its LF, or with the text: lines are taken
// whole whatever their length.
size_t line_end(std::string_view text, size_t pos);

// What becomes of a whole TIC.
struct TicPlan {
  std::string text;             // the new text, line by line
  std::vector<FileLine> files;  // its "File " lines, in order
  bool kill = false;            // a file is missing and missing files kill their TIC
  dos::Error error;   // a search failed: the TIC stays as it is (text unchanged, never killed)
  bool keep = false;  // a name outside ASCII is not there: the TIC stays as it is, likewise
};
TicPlan plan_tic(std::string_view text, std::string_view inbound, bool kill_missing,
                 const Lookup& lookup);

// The "Size" and "Crc" lines of a TIC: the length of its file in bytes (decimal) and the CRC-32
// of its bytes (hexadecimal). The keywords are matched without regard to case, as file
// processors write them. A line that cannot be used leaves its value out and says why.
struct TicSums {
  std::optional<uint64_t> size;
  std::optional<uint32_t> crc;
  std::string size_problem;  // "" when the Size line is fine or missing
  std::string crc_problem;
};
TicSums parse_sums(std::string_view text);

// The text with the values of its "Size" and "Crc" lines (the keywords as parse_sums takes them)
// replaced by `size` (decimal) and `crc` (8 upper-case hexadecimal digits); the keyword, the blanks
// after it and whatever follows the value (the line end) stay as they were, and so does every
// other line. *updated tells which: "Size", "Crc", "Size and Crc" or "" for neither.
std::string rewrite_sums(std::string_view text, uint64_t size, uint32_t crc, std::string* updated);

// ---------------------------------------------------------------------------------------------
// TICKFIX: the file attach of a netmail.

// A subject split at its first blank: the attached file, and the rest with the blank.
struct Subject {
  std::string file;      // the text before the first blank (all of it when there is none)
  std::string rest;      // from the first blank (included) to the end; "" without a blank
  std::string tic_file;  // the rest, trimmed: what is deleted with the netmail
  std::string tic;       // the first word of tic_file: the TIC that travels with the file
};
Subject split_subject(std::string_view subject);

enum class AttachOutcome {
  present,    // the attached file is there
  replaced,   // found under another extension: the subject names it
  too_long,   // found, but the new subject does not fit its field: unchanged
  missing,    // nothing found
  wildcard,   // the name holds '*' or '?': never replaced, the netmail is left as it is
  unknown,    // its directory could not be searched (`error`): neither present nor missing
  not_found,  // a name with bytes outside ASCII not there (as FileOutcome::not_found): left
};

struct AttachCheck {
  AttachOutcome outcome = AttachOutcome::present;
  std::string new_file;     // replaced, too_long: the directory of the old file and the new name
  std::string new_subject;  // replaced, too_long: new_file followed by the rest
  dos::Error error;         // unknown: why the search failed
};

// `subject_room`: the subject field's size (the text must leave room for its NUL).
// `dir_is_inbound`: the attached file's directory is the inbound directory, where TIC work
// copies lie.
AttachCheck check_attach(const Subject& subject, size_t subject_room, bool dir_is_inbound,
                         const Lookup& lookup);

// ---------------------------------------------------------------------------------------------
// The DIR flag in a message text. The text is searched up to its first NUL byte. The flags line
// is the ^AFLAGS kludge only: the byte 0x01 and "FLAGS", at the start of the text or right after
// a CR, followed by a blank or the CR that ends it. "FLAGS" anywhere else (in a body line, in
// another kludge such as "^ATID: FLAGSCAN 1.0") is text.
enum class FlagsEdit {
  inserted,  // no flags line: a line 0x01 "FLAGS DIR" CR now begins the text (11 bytes more)
  rebuilt,   // the flags line now ends in " DIR"
  has_dir,   // the flags line holds "DIR" already: unchanged
  no_cr,     // no CR ends the flags line: unchanged
  too_long,  // the flags line, marker and CR included, exceeds kMaxFlagsLine: unchanged
};
// The rebuilt line (marker, text, " DIR", CR and a NUL) must fit the 81-byte line buffer.
constexpr size_t kMaxFlagsLine = 76;

// Finds the edit a message text needs, fed in blocks of any size, in memory independent of the
// text's length. The edit replaces the bytes [begin(), end()) of the text by new_line(): for
// `inserted` that is the empty range at 0, for `rebuilt` the old FLAGS line, marker and CR
// included.
class FlagsScan {
 public:
  // Feeds the next bytes of the text; false once the outcome is known and no more is needed.
  bool feed(std::string_view bytes);
  // The text has ended; gives the outcome.
  FlagsEdit finish();
  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }
  const std::string& new_line() const { return new_line_; }

 private:
  bool decide(FlagsEdit e);

  // search: looking for 0x01 "FLAGS" at a line start; name: it was found, the next byte tells
  // whether the kludge is FLAGS or another one that begins so; line: in the flags line.
  enum class State { search, name, line, done } state_ = State::search;
  FlagsEdit outcome_ = FlagsEdit::inserted;
  int64_t pos_ = 0;     // offset of the next byte fed
  size_t matched_ = 0;  // bytes of 0x01 "FLAGS" or, in the line, of "DIR" matched so far
  char last_ = '\r';    // the byte before the next one (the text's start counts as a line start)
  bool has_dir_ = false;
  std::string line_;  // "FLAGS" and what follows, up to kMaxFlagsLine bytes
  int64_t begin_ = 0;
  int64_t end_ = 0;
  std::string new_line_;
};

// The edit of a whole text held in memory: the new text into *out for `inserted` and `rebuilt`;
// otherwise *out is untouched.
FlagsEdit add_dir_flag(const std::string& text, std::string* out);

}  // namespace tick
