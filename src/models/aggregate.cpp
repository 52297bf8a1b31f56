// Meta models: every spline degree at or above the cap counts as the cap.
#include "models/aggregate.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "boundary/convert.h"

namespace quillmoor {

// Caps each entry of a configuration table and sums the probabilities of the models that then
// coincide. Columns are covariates and rows are models; the number of probabilities decides how
// many rows are read. Each row becomes a string key, and an ordered map gathers the sums under
// these keys. The result pairs one key per input row with a named vector holding one sum per
// distinct key.
Rcpp::List aggregateModelsTable(SEXP columnsR, SEXP probabilitiesR, int cap) {
  const Rcpp::List columnList = asList(columnsR);
  std::vector<Rcpp::IntegerVector> columns;
  for (R_xlen_t j = 0; j < columnList.size(); ++j) {
    columns.emplace_back(columnList[j]);
  }
  const Rcpp::NumericVector probs(probabilitiesR);
  const R_xlen_t N = probs.size();
  // The key loop strips a trailing dash from every key, which needs at least one column.
  if (N > 0 && columns.empty()) {
    throw std::invalid_argument(
        "cpp_aggregateModelsTable: the configuration list has no columns");
  }
  for (std::size_t j = 0; j < columns.size(); ++j) {
    if (columns[j].size() < N) {
      std::ostringstream msg;
      msg << "cpp_aggregateModelsTable: column " << j + 1 << " has "
          << columns[j].size() << " entries for " << N << " models";
      throw std::invalid_argument(msg.str());
    }
  }

  std::vector<std::string> keys;
  keys.reserve(N);
  std::map<std::string, double> metaProb;
  for (R_xlen_t i = 0; i < N; ++i) {
    std::string key;
    for (const Rcpp::IntegerVector& column : columns) {
      // With cap 2, the rows (1, 4, 0) and (1, 2, 0) both become 1-2-0.
      key += std::to_string(std::min(column[i], cap));
      key += "-";
    }
    key.erase(key.size() - 1);
    keys.push_back(key);
    auto found = metaProb.find(key);
    if (found != metaProb.end()) {
      found->second += probs[i];
    } else {
      metaProb.insert(std::make_pair(key, probs[i]));
    }
  }

  Rcpp::NumericVector probOut(metaProb.size());
  Rcpp::CharacterVector namesOut(metaProb.size());
  R_xlen_t k = 0;
  // Keys come out in string order, so 10-0 precedes 2-0.
  for (const auto& entry : metaProb) {
    probOut[k] = entry.second;
    namesOut[k] = entry.first;
    ++k;
  }
  probOut.attr("names") = namesOut;
  return Rcpp::List::create(Rcpp::Named("metaConfig") = Rcpp::wrap(keys),
                            Rcpp::Named("metaProb") = probOut);
}

}  // namespace quillmoor
