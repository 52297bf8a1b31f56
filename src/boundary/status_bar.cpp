// Text progress bar: a scale line with percentages, a ruler, then marks.
#include "boundary/status_bar.h"

#include <R_ext/Print.h>

#include <algorithm>
#include <vector>

namespace quillmoor {

StatusBar::StatusBar(bool showBar_, int length, int tickInterval_, int total_)
    : showBar(showBar_),
      barLength(std::min(length, total_)),
      tickInterval(tickInterval_),
      total(total_),
      stepsPerMark(barLength > 0 ? total_ / barLength : 0) {
  // An empty loop (or no segments) draws nothing and never marks.
  if (!showBar || barLength <= 0) return;

  std::vector<int> label(barLength + 1);
  for (int k = 0; k <= barLength; ++k) label[k] = (100 * k) / barLength;

  bool skip = false;
  for (int i = 1; i <= barLength; ++i) {
    if (tickInterval > 0 && i % tickInterval == 0) {
      Rprintf("%d", label[i]);
      skip = (label[i] > 9);
    } else if (skip) {
      skip = false;
    } else {
      Rprintf("-");
    }
  }
  Rprintf("\n");

  for (int i = 1; i <= barLength; ++i) {
    Rprintf((tickInterval > 0 && i % tickInterval == 0) ? "|" : "-");
  }
  Rprintf("\n");
}

void StatusBar::showProgress(int i) const {
  if (showBar && stepsPerMark > 0 && (i + 1) % stepsPerMark == 0) Rprintf("=");
}

}  // namespace quillmoor
