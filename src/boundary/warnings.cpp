// Counting the warnings of a search.
#include "boundary/warnings.h"

namespace quillmoor {

namespace {
WarningCollector* openCollector = nullptr;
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
  position.emplace(message, messages.size());
  messages.emplace_back(message, 1);
}

bool collectWarning(const std::string& message) {
  if (openCollector == nullptr) return false;
  openCollector->add(message);
  return true;
}

}  // namespace quillmoor
