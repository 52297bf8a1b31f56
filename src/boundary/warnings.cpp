// Counting the warnings of a search, and its quiet console.
#include "boundary/warnings.h"

namespace quillmoor {

namespace {
// The innermost open collector, or null. Collectors chain through their previous pointers, so they
// must be destroyed in the reverse order of opening.
WarningCollector* openCollector = nullptr;
bool quietConsole = false;
}

WarningCollector::WarningCollector() : previous(openCollector) {
  openCollector = this;
}

WarningCollector::~WarningCollector() { openCollector = previous; }

void WarningCollector::add(const std::string& message) {
  const auto found = position.find(message);
  if (found != position.end()) {
    ++messages[found->second].second;
    return;
  }
  // The size is read before the append below, so it equals the index the new message is about to
  // get.
  position.emplace(message, messages.size());
  messages.emplace_back(message, 1);
}

bool collectWarning(const std::string& message) {
  if (openCollector == nullptr) return false;
  openCollector->add(message);
  return true;
}

QuietConsole::QuietConsole(bool quiet) : previous(quietConsole) {
  // Or-ing keeps an outer quiet in force: a nested QuietConsole(false) cannot turn output back on.
  quietConsole = quietConsole || quiet;
}

QuietConsole::~QuietConsole() { quietConsole = previous; }

bool consoleQuiet() { return quietConsole; }

}  // namespace quillmoor
