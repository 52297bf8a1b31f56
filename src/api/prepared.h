// The data of a space prepared once in a process (cpp_streamPrepare) as the
// other entry points of the searches read them.
#ifndef QUILLMOOR_API_PREPARED_H
#define QUILLMOOR_API_PREPARED_H

#include <Rinternals.h>

#include "glm/glm_data.h"
#include "normal/model_data.h"

namespace quillmoor {

// The prepared normal (generalised) data that `dataR` points to, or nullptr
// when `dataR` is not an external pointer (a data list). Throws for an
// external pointer of something else, of another process, or of the other
// kind of space.
const ModelData* preparedNormalData(SEXP dataR);
const GlmModelData* preparedGlmData(SEXP dataR);

}  // namespace quillmoor

#endif  // QUILLMOOR_API_PREPARED_H
