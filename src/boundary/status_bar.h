// Text progress bar for loops of known length, drawn on the R console.
#ifndef QUILLMOOR_BOUNDARY_STATUS_BAR_H
#define QUILLMOOR_BOUNDARY_STATUS_BAR_H

namespace quillmoor {

class StatusBar {
 public:
  // Draws the scale and ruler lines at once when showBar is true.
  StatusBar(bool showBar, int length, int tickInterval, int total);

  // i steps are done (1 after the first); prints one mark when due.
  void showProgress(int i) const;

  bool showBar;
  int barLength;
  int tickInterval;
  int total;
  int stepsPerMark;
};

}  // namespace quillmoor

#endif
