// Moving and scaling a Gauss-Hermite rule.
#include "numerics/gauss_hermite.h"

#include <cmath>
#include <stdexcept>

namespace quillmoor {

GaussHermite::GaussHermite(const std::vector<double>& nodes_,
                           const std::vector<double>& weights_)
    : nodes(nodes_), weights(weights_) {
  if (nodes.size() != weights.size()) {
    throw std::invalid_argument(
        "the Gauss-Hermite rule needs as many nodes as weights");
  }
}

void GaussHermite::getNodesAndLogWeights(
    double mode, double var, std::vector<double>& nodesOut,
    std::vector<double>& logWeightsOut) const {
  // Half of log 2 + log var, the log of the scale: var = 2 gives s = log 2 and scale 2. A negative
  // var makes both NaN.
  const double s = (0.6931471805599453 + std::log(var)) * 0.5;
  const double scale = std::exp(s);
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double x = nodes[i];
    nodesOut.push_back(scale * x + mode);
    // Adding x * x cancels the rule's built-in exp(-x^2), and s is the log Jacobian of the change
    // of variable.
    logWeightsOut.push_back(std::log(weights[i]) + x * x + s);
  }
}

}  // namespace quillmoor
