// A Gauss-Hermite rule for integrals with the weight exp(-x^2), moved and
// scaled to a given mode and variance.
#ifndef QUILLMOOR_NUMERICS_GAUSS_HERMITE_H
#define QUILLMOOR_NUMERICS_GAUSS_HERMITE_H

#include <vector>

namespace quillmoor {

class GaussHermite {
 public:
  GaussHermite() {}
  // Nodes and weights of equal length (an invalid_argument otherwise).
  GaussHermite(const std::vector<double>& nodes_,
               const std::vector<double>& weights_);

  // Appends mode + sqrt(2 var) x_i to nodesOut and
  // log w_i + x_i^2 + log sqrt(2 var) to logWeightsOut, so that
  // int exp(F(t)) dt ~ sum_i exp(logWeight_i + F(node_i)) for F close to a
  // normal log density with that mode and variance.
  void getNodesAndLogWeights(double mode, double var,
                             std::vector<double>& nodesOut,
                             std::vector<double>& logWeightsOut) const;

  std::vector<double> nodes;
  std::vector<double> weights;
};

}  // namespace quillmoor

#endif
