// Counting the warnings of a search, and the console reports of the kernels.
#include "boundary/warnings.h"

#include <R_ext/Print.h>

namespace quillmoor {

namespace {
WarningCollector* openCollector = nullptr;
bool quietConsole = false;
}

// Remembers the enclosing collector, or null, so that the destructor can reinstate it. Collectors
// must therefore be destroyed in the reverse order of their creation, as block scope ensures.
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
  // The index is the vector's size before the append below, so the two statements must keep this
  // order: the first message gets 0.
  position.emplace(message, messages.size());
  messages.emplace_back(message, 1);
}

bool collectWarning(const std::string& message) {
  if (openCollector == nullptr) return false;
  openCollector->add(message);
  return true;
}

QuietConsole::QuietConsole(bool quiet) : previous(quietConsole) {
  // An inner QuietConsole(false) does not reopen a console that an outer one has silenced.
  quietConsole = quietConsole || quiet;
}

QuietConsole::~QuietConsole() { quietConsole = previous; }

bool consoleQuiet() { return quietConsole; }

void consoleReport(const std::string& text) {
  if (!quietConsole) Rprintf("%s", text.c_str());
}

}  // namespace quillmoor
