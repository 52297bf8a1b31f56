// The tabulated log Bayes factors and their process-wide store.
#include "normal/bayes_factor.h"

#include <cmath>
#include <map>
#include <tuple>

namespace quillmoor {

namespace {

// Tables by (n, p, hyper-g/n): built at first use, kept for the next call
// of the process (the ranges a worker runs one after the other). A table
// is a function of its key alone, so emptying the store changes no value.
using TableKey = std::tuple<int, int, bool>;
const std::size_t MAX_STORED_TABLES = 1024;

std::map<TableKey, std::shared_ptr<const ChebyshevTable>>& tableStore() {
  static std::map<TableKey, std::shared_ptr<const ChebyshevTable>> store;
  return store;
}

}  // namespace

BayesFactorTables::BayesFactorTables(const NormalGPrior& prior_, int n_, bool wanted)
    : prior(prior_),
      n(n_),
      on(wanted && prior_.method == BayesFactorMethod::Integral && n_ >= 2) {}

std::shared_ptr<const ChebyshevTable> BayesFactorTables::tableFor(int p) const {
  auto& store = tableStore();
  const TableKey key(n, p, prior.perObservation);
  const auto found = store.find(key);
  if (found != store.end()) return found->second;
  if (store.size() >= MAX_STORED_TABLES) store.clear();
  const bool perObservation = prior.perObservation;
  const double dn = n;
  // The Integral method's quadrature at 1 - R2 = e^-x.
  const auto exact = [perObservation, dn, p](double x) {
    return integralLogBF(perObservation, dn, p, std::exp(-x));
  };
  auto table = std::make_shared<const ChebyshevTable>(
      exact, 0.0, -std::log(EXACT_FIT_RESIDUAL),
      TABLE_ABS_TOL * std::max(1.0, dn / 1000.0), TABLE_REL_TOL);
  store[key] = table;
  return table;
}

}  // namespace quillmoor
