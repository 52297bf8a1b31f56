// The enumeration of the linear models of a normal space by a stack of
// Cholesky columns shared between consecutive models.
//
// The columns of a model are factorised in decreasing covariate order (a
// factor's columns in their own order within it). The upper factor R of
// X_I'X_I is then built column by column, each from the columns before it,
// so the factor of a model holds the factor of every model made of its
// covariates above some index: in index order (first covariate fastest) the
// next model keeps the columns of the covariates above the lowest one that
// changes and appends that covariate's columns by one forward substitution
// each, together with w = R^-T X_I'y and its running sum of squares, which
// is R2 times C = y_c'y_c. Nothing is ever downdated, so a model's values are
// those of a from-scratch bordered Cholesky factorisation in that column
// order, to the last bit whatever models came before: no rounding builds up
// along the enumeration, and a range that starts anywhere gives the same
// values.
//
// From the factor the log marginal likelihood is the one of
// ModelData::getLogMargLik: the same Bayes factor call on the same residual
// share C - w'w over C, not a number where n < p + 1. That one factorises
// in increasing covariate order and refits from the rows of the data a model
// with a pivot whose square falls below TRUSTED_PIVOT_SQUARE times its Gram
// diagonal, or whose residual share falls below rowsBelowShare(). Pivots
// depend on the order, so a model with a pivot here below SAFE_RATIO
// (10^4 TRUSTED_PIVOT_SQUARE) of its diagonal, or a share below ROWS_MARGIN
// times rowsBelowShare(), is evaluated by getLogMargLik itself, whose
// verdict then holds. The columns above such a pivot are not formed until
// it leaves the stack, so a model that cannot be identified spoils no later
// one.
//
// In a space of at least 2^TABLE_MIN_COVARIATES models the Bayes factors of
// the Integral method come from BayesFactorTables, within the quadrature's
// rounding noise of it (the tables take a few milliseconds per model size,
// worth it only over many models).
#ifndef QUILLMOOR_NORMAL_LINEAR_WALKER_H
#define QUILLMOOR_NORMAL_LINEAR_WALKER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "models/evaluator.h"
#include "models/model_par.h"
#include "normal/model_data.h"

namespace quillmoor {

class LinearWalker : public ModelWalker {
 public:
  explicit LinearWalker(const ModelData& data);

  // The log marginal likelihood of the model, its R2 in extras[0].
  double logMargLik(const ModelPar& model, double* extras) override;

  // Whether the Bayes factors come from BayesFactorTables.
  bool tabulated() const { return bayesFactors.enabled(); }

  // How many models went to ModelData::getLogMargLik.
  std::uint64_t nFromScratch() const { return nScratch; }

  // Pivots whose square is below this share of their Gram diagonal send the
  // model to ModelData::getLogMargLik.
  static constexpr double SAFE_RATIO = 1e4 * ModelData::TRUSTED_PIVOT_SQUARE;
  // Residual shares below this many times ModelData::rowsBelowShare() send
  // the model to ModelData::getLogMargLik.
  static constexpr double ROWS_MARGIN = 2.0;

  static constexpr int TABLE_MIN_COVARIATES = 16;

 private:
  void push(int cov);
  // x_a'x_b, formed when first needed.
  double cross(int a, int b);
  double fromScratch(const ModelPar& model, double* extras);

  const ModelData& data;
  int nCovs;
  int nCols;                 // columns of X, the leading dimension of R
  std::vector<double> gram;  // X'X, nCols x nCols, not a number until formed
  // The stack: one level per covariate, in decreasing covariate order.
  std::vector<int> levelCov;
  std::vector<int> levelEnd;  // stack columns up to and including the level
  std::vector<char> stacked;  // per covariate
  std::vector<int> cols;      // column of X of each stack column
  std::vector<double> R;      // column k of the factor at R[k * nCols]
  std::vector<double> w;      // R^-T X_I'y
  std::vector<double> wss;    // w[0]^2 + ... + w[k]^2
  // The leading stack columns that are formed and trusted; the column after
  // them (if any) has a pivot below SAFE_RATIO, those beyond are not formed.
  std::size_t nTrusted = 0;
  double halfLogC;  // (n - 1) / 2 log C
  BayesFactorTables bayesFactors;
  std::uint64_t nScratch = 0;
};

// Whether every model of the space is linear: no covariate may enter at a
// spline degree.
bool linearOnlySpace(const ModelData& data);

// The walker of the normal evaluator: a LinearWalker for a linear-only
// space, an AdditiveWalker for others.
std::unique_ptr<ModelWalker> walkerOf(const ModelData& data);

}  // namespace quillmoor

#endif
