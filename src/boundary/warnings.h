// Warnings, console reports and the interrupt check, behind signatures free
// of R objects so that the kernels can use them. While a collector is open,
// rWarning counts each message instead of raising it, so that a search of
// many models hands R one count per message instead of one R warning per
// model.
#ifndef QUILLMOOR_BOUNDARY_WARNINGS_H
#define QUILLMOOR_BOUNDARY_WARNINGS_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillmoor {

class WarningCollector {
 public:
  // Opens a collector; it stays the one that counts until it is destroyed
  // (collectors nest: the innermost counts).
  WarningCollector();
  ~WarningCollector();
  WarningCollector(const WarningCollector&) = delete;
  WarningCollector& operator=(const WarningCollector&) = delete;

  // The messages in the order of their first appearance, with their counts.
  const std::vector<std::pair<std::string, int>>& counts() const {
    return messages;
  }

  void add(const std::string& message);

 private:
  std::vector<std::pair<std::string, int>> messages;
  std::unordered_map<std::string, std::size_t> position;
  WarningCollector* previous;
};

// Counts the message in the open collector and returns true; false when no
// collector is open.
bool collectWarning(const std::string& message);

// While a QuietConsole(true) is alive, consoleQuiet() is true and the
// console reports of the kernels (a loss of precision of 2F1, say) are
// dropped: a search without progress display prints nothing.
class QuietConsole {
 public:
  explicit QuietConsole(bool quiet);
  ~QuietConsole();
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  bool previous;
};

bool consoleQuiet();

// Prints text on R's console unless a QuietConsole(true) is alive.
void consoleReport(const std::string& text);

// An R warning that is safe to raise with C++ objects alive: if the warning
// is turned into an error, the jump is converted into a C++ exception and
// resumed once the stack has been unwound. While a WarningCollector is open,
// the message is counted there instead.
void rWarning(const std::string& message);

// Interrupt and time-limit check that unwinds C++ frames before R regains
// control; R's condition (interrupt or time-limit error) is kept.
void checkInterrupt();

}  // namespace quillmoor

#endif
