// The process and command verbs: shell commands with their output read into
// the page ("dos:") or their input piped in ("dos<:", "pdos<:"), background
// and waited children ("spawn"), "fork", "sleep", "priority", the read
// time-out ("alarm.") and the shell words of command lines.
//
// A command line is the page's own text: literal text and the output of
// evaluations that read no outside input stay shell text, so a page builds
// its command as it likes. A top-level piece of the command (one statement
// or one "<vell" tag of the markup, or the whole text of a statement form)
// whose evaluation read outside input is never shell text: its output goes
// to the shell as a positional argument, and the line refers to it as
// "${N}" in the form that the line's quoting at that point needs.
#include <sys/resource.h>

#include <cerrno>
#include <optional>
#include <string>

#include "engine/evaluate.h"
#include "engine/verbs/families.h"
#include "runtime/commands.h"
#include "runtime/context.h"
#include "runtime/dates.h"
#include "runtime/errors.h"
#include "runtime/output.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

// The quoting state of a shell line read from its start: outside quotes,
// inside '..' or inside "..", and whether a backslash waits for its byte.
struct ShellQuoting {
  enum State { kPlain, kSingle, kDouble } state = kPlain;
  bool escaped = false;

  void Scan(Span text) {
    for (char c : text) {
      if (escaped) {
        escaped = false;
        continue;
      }
      switch (state) {
        case kPlain:
          if (c == '\\') escaped = true;
          else if (c == '\'') state = kSingle;
          else if (c == '"') state = kDouble;
          break;
        case kSingle:
          if (c == '\'') state = kPlain;
          break;
        case kDouble:
          if (c == '\\') escaped = true;
          else if (c == '"') state = kPlain;
          break;
      }
    }
  }
};

// The reference to positional argument n where the line stands. A waiting
// backslash is given a line end first: the pair is a line continuation,
// which the shell drops, so the reference keeps its form.
std::string ArgumentReference(const ShellQuoting& q, size_t n) {
  std::string ref = q.escaped ? "\n" : "";
  const std::string word = "${" + std::to_string(n) + "}";
  switch (q.state) {
    case ShellQuoting::kPlain: ref += "\"" + word + "\""; break;
    case ShellQuoting::kDouble: ref += word; break;
    case ShellQuoting::kSingle: ref += "'\"" + word + "\"'"; break;
  }
  return ref;
}

// Watches the forms of the command's markup run: the output of a form that
// read outside input is taken out of the line and becomes an argument.
class CommandLineWatch final : public MarkupFormWatch {
 public:
  explicit CommandLineWatch(ShellCommand* command) : command_(command) {}

  void BeforeForm() override {
    sink_ = g_out->current_sink;
    begin_ = Offset();
    reads_ = g_ctx->vars.outside_input_reads;
  }

  void AfterForm() override {
    if (g_ctx->vars.outside_input_reads == reads_) return;
    if (g_out->current_sink != sink_) {
      // The piece cannot be told apart from the line: nothing of it runs.
      unplaced_ = true;
      return;
    }
    const size_t end = Offset();
    if (end < begin_) begin_ = end;  // the form cut the line back
    if (begin_ < scanned_) {
      quoting_ = ShellQuoting();
      scanned_ = 0;
    }
    const char* base = g_out->sink_start;
    command_->args.emplace_back(base + begin_, end - begin_);
    quoting_.Scan(Span(base + scanned_, begin_ - scanned_));
    g_out->sink_cursor = g_out->sink_start + begin_;
    const std::string ref = ArgumentReference(quoting_, command_->args.size());
    EmitRaw(ref);
    quoting_.Scan(ref);
    scanned_ = begin_ + ref.size();
  }

  bool unplaced() const { return unplaced_; }

 private:
  static size_t Offset() { return static_cast<size_t>(g_out->sink_cursor - g_out->sink_start); }

  ShellCommand* command_;
  ShellQuoting quoting_;
  OutputSink* sink_ = nullptr;
  size_t begin_ = 0;
  size_t scanned_ = 0;  // the line up to here is in quoting_
  uint64_t reads_ = 0;
  bool unplaced_ = false;
};

// The command of a markup text, piece by piece.
ShellCommand CommandFromMarkup(Span text) {
  ShellCommand command;
  CommandLineWatch watch(&command);
  InterpState& in = g_ctx->interp;
  in.form_watch = &watch;
  command.line = MarkupToString(text);
  in.form_watch = nullptr;  // an empty text starts no run that takes it
  if (watch.unplaced()) command = ShellCommand();
  return command;
}

// The command of a statement text: one piece.
ShellCommand CommandFromStatement(Span text) {
  ShellCommand command;
  const uint64_t reads = g_ctx->vars.outside_input_reads;
  std::string out = ScriptToString(text);
  if (g_ctx->vars.outside_input_reads != reads) {
    command.line = "\"${1}\"";
    command.args.push_back(std::move(out));
  } else {
    command.line = std::move(out);
  }
  return command;
}

// The rest of the operand from the first non-blank after the verb's name,
// as written, or none.
Span RestTextAfterName(const VerbCall& call, size_t name_length) {
  const char* p = call.start + name_length;
  return p <= call.end ? RestFrom(p, call.end) : kNone;
}

// The next word after the verb's name, run as a statement (as NextArgScript
// takes it); returns the position after it, or null when there is none.
const char* WordAfterName(const VerbCall& call, size_t name_length, std::optional<std::string>* value) {
  const char* p = call.start + name_length;
  const char* q = p <= call.end ? SkipBlanks(p, call.end) : nullptr;
  if (!q) {
    *value = std::nullopt;
    return nullptr;
  }
  const char* e = ArgumentEnd(q, call.end);
  *value = ScriptToString(SpanOf(q, e));
  return e;
}

// "dos<:" and "pdos<:": INPUT, then COMMAND from the next non-blank as markup.
void PipeIn(const VerbCall& call, size_t name_length, bool wait) {
  RequestContext& c = *g_ctx;
  if (!c.commands_enabled) ErrorExit(90);
  std::optional<std::string> input;
  const char* after = WordAfterName(call, name_length, &input);
  if (!input || !after) return;
  const char* rest = SkipBlanks(after, call.end);
  if (!rest) return;
  ShellCommand command = CommandFromMarkup(SpanOf(rest, call.end));
  CommandRun run = RunCommandWriting(command, *input, wait);
  if (!run.started) ErrorExit(91);
  if (wait) SetVar("doserr", IntToText(run.status));
}

}  // namespace

void VerbDos(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  if (!c.commands_enabled) ErrorExit(90);
  Span rest = RestTextAfterName(call, 4);
  if (IsNone(rest)) return;
  ShellCommand command = CommandFromMarkup(rest);
  CommandRun run = RunCommandReading(command);
  if (!run.started) ErrorExit(92);
  SetVar("doserr", IntToText(run.status));
}

void VerbDosIn(const VerbCall& call) { PipeIn(call, 5, true); }

void VerbPdosIn(const VerbCall& call) { PipeIn(call, 6, false); }

void VerbSpawn(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  std::optional<std::string> mode;
  const char* after = NextArgBracketed(call.start, call.end, call.suffix, &mode);
  const char* a = mode && after ? NextToken(after, call.end) : nullptr;
  if (!a) {
    c.condition = 0;
    return;
  }
  // COMMAND by the suffix: '.' the next word only, ':' the rest as markup,
  // else the rest as a statement.
  const char s = call.suffix ? *call.suffix : '\0';
  ShellCommand command = s == ':'   ? CommandFromMarkup(SpanOf(a, call.end))
                         : s == '.' ? CommandFromStatement(SpanOf(a, ArgumentEnd(a, call.end)))
                                    : CommandFromStatement(SpanOf(a, call.end));
  c.condition = Spawn(command, *mode) >= 0;
}

void VerbFork(const VerbCall&) { EmitInt(static_cast<int32_t>(ForkRequest())); }

void VerbSleep(const VerbCall& call) {
  std::optional<std::string> ms;
  ArgBySuffix(call.start, call.end, call.suffix, &ms);
  SleepMs(ms ? AtoiSpan(*ms) : 1000);
}

void VerbPriority(const VerbCall& call) {
  std::optional<std::string> cls;
  ArgBySuffix(call.start, call.end, call.suffix, &cls);
  if (!cls) return;
  // -1 is a nice value as well: only errno tells a failure.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) nice = 0;
  EmitChar(nice > 0 ? '1' : nice < 0 ? '3' : '2');
  const int wanted = AtoiSpan(*cls);
  const int value = wanted >= 3 ? -1 : wanted == 2 ? 2 : 1;
  setpriority(PRIO_PROCESS, 0, value);  // a refusal is ignored
}

void VerbAlarmDot(const VerbCall& call) {
  std::optional<std::string> rest = RestAfterName(call, 6);
  if (!rest) return;
  const int seconds = AtoiSpan(*rest);
  g_ctx->alarm_seconds = seconds;
  SetVar("alarm", IntToText(seconds));
}

void VerbCpTxt(const VerbCall&) { EmitString("cp"); }
void VerbMvTxt(const VerbCall&) { EmitString("mv"); }
void VerbRmTxt(const VerbCall&) { EmitString("rm -f"); }
void VerbRmdirTxt(const VerbCall&) { EmitString("rm -r"); }
void VerbMkdirTxt(const VerbCall&) { EmitString("mkdir"); }
