// Model configurations and their records.
#include "models/model_par.h"

#include <cmath>
#include <sstream>

namespace quillmoor {

// Translates a configuration into positions on the degree grid, and renders configurations and
// records for output. The positions are a snapshot: after config changes, compDegIndex must run
// again before a prior reads them. With degrees 0, 1, 3, configuration (3, 0, 2) gives (2, 0, 3),
// where the final 3 is the grid's length because 2 is absent.
void ModelPar::compDegIndex(const std::vector<int>& degrees) {
  degIndex.clear();
  degIndex.reserve(config.size());
  for (double x : config) {
    int index = static_cast<int>(degrees.size());
    for (std::size_t i = 0; i < degrees.size(); ++i) {
      if (static_cast<double>(degrees[i]) == x) {
        index = static_cast<int>(i);
        break;
      }
    }
    degIndex.push_back(index);
  }
}

std::string ModelPar::print() const {
  std::ostringstream out;
  out << "\nmodel with the following degrees of freedom:\n";
  for (double x : config) out << x << " ";
  out << "\n";
  return out.str();
}

Rcpp::List ModelInfo::convert2list(long double logNormConst) const {
  // Normalising is a subtraction on the log scale, done in long double before exp.
  const double d = static_cast<double>(static_cast<long double>(logPost) -
                                       logNormConst);
  return Rcpp::List::create(Rcpp::Named("logMargLik") = logMargLik,
                            Rcpp::Named("logPrior") = logPrior,
                            Rcpp::Named("post") = std::exp(d),
                            Rcpp::Named("hits") = hits);
}

}  // namespace quillmoor
