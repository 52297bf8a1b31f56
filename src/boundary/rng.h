// The bracket around draws from R's generator: nested brackets share one
// fetch of the generator state on opening the outermost and one store on
// closing it, so that every draw of a call continues one stream.
#ifndef QUILLMOOR_BOUNDARY_RNG_H
#define QUILLMOOR_BOUNDARY_RNG_H

namespace quillmoor {

// Current nesting depth of the brackets (0 outside any).
int rngDepth();
// Back to 0; called at every entry point.
void resetRngDepth();

// A bracket: the outermost one fetches R's generator state on opening and
// stores it on closing (also when an exception unwinds through it).
class RngBracket {
 public:
  RngBracket();
  ~RngBracket();
  RngBracket(const RngBracket&) = delete;
  RngBracket& operator=(const RngBracket&) = delete;
};

}  // namespace quillmoor

#endif
