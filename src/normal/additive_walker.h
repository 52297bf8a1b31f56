// The enumeration of the models of a normal space with smooth terms by a
// stack of spline blocks shared between consecutive models.
//
// ModelData::getLogMargLik factorises M = Z'Z + D^-1 = R'R over the model's
// spline blocks, then forms the linear part from G = R^-T Z'X_I, R^-T Z'y
// and R^-T Z'(y - mean). Here the blocks are factorised in decreasing
// covariate order, so that in index order (first covariate fastest) a model
// keeps the blocks of the smooth covariates above the lowest one whose
// smooth state (not smooth, or smooth with its degree) changes, and appends
// the blocks below it by forward substitution (a block's columns together
// against the columns below it, then one by one within it); a block added
// or dropped is one level of the stack. The rows of G for each column of X
// follow the blocks (formed when a model first uses the column, kept while
// the blocks under them stay), and so do those of the response. The linear
// part, which depends on every block, is then formed for each model from
// those rows and factorised: p x p, cheap beside the blocks. Nothing is
// downdated, so a model's values are a function of the model alone, to the
// last bit whatever models came before, and equal the from-scratch values
// to rounding.
//
// A block pivot whose square is below SAFE_RATIO of its diagonal, a linear
// pivot within LINEAR_MARGIN of the pivots ModelData trusts
// (TRUSTED_PIVOT_SQUARE), and a residual share C - w'w over C below
// ROWS_MARGIN times ModelData::rowsBelowShare() send the model to
// getLogMargLik, whose verdict then holds (the two orders round
// differently, and only there could they disagree on whether the model can
// be evaluated or how; a square pivot that is not positive is such a case
// too).
#ifndef QUILLMOOR_NORMAL_ADDITIVE_WALKER_H
#define QUILLMOOR_NORMAL_ADDITIVE_WALKER_H

#include <cstdint>
#include <vector>

#include "models/evaluator.h"
#include "models/model_par.h"
#include "normal/model_data.h"

namespace quillmoor {

class AdditiveWalker : public ModelWalker {
 public:
  explicit AdditiveWalker(const ModelData& data);

  // The log marginal likelihood of the model, its R2 in extras[0].
  double logMargLik(const ModelPar& model, double* extras) override;

  // Whether the Bayes factors come from BayesFactorTables (spaces of at
  // least 2^TABLE_MIN_LOG2_MODELS models).
  bool tabulated() const { return bayesFactors.enabled(); }

  // How many models went to ModelData::getLogMargLik.
  std::uint64_t nFromScratch() const { return nScratch; }

  static constexpr double SAFE_RATIO = 1e-8;
  static constexpr double LINEAR_MARGIN = 10.0;
  static constexpr double ROWS_MARGIN = 2.0;
  static constexpr double TABLE_MIN_LOG2_MODELS = 16.0;

 private:
  void pushBlock(int cov, double degree);
  // The rows of G for column c of X, up to the height of the stack.
  void extendRows(int c);
  double fromScratch(const ModelPar& model, double* extras);

  const ModelData& data;
  int nCovs;
  int d;  // columns of a spline block
  // Per covariate: its degree while its block is on the stack, else 0.
  std::vector<double> stackedDegree;
  // The stack: one level per smooth covariate, in decreasing covariate order.
  std::vector<int> levelCov;
  std::vector<std::size_t> levelEnd;  // stack columns up to and including the level
  std::vector<double> logRhoSum;     // sum of log rho up to the level
  std::vector<int> colCov, colBasis;  // covariate and basis column of each stack column
  std::vector<std::vector<double>> R;  // R[k]: column k of the factor, k + 1 entries
  std::vector<double> logPivotSum;    // sum of log R[i][i], i <= k
  std::vector<double> gy, gc;         // rows of R^-T Z'y and R^-T Z'(y - mean)
  std::vector<double> gcSquares;      // running sum of gc[i]^2
  // The leading stack columns that are formed and trusted; the column after
  // them (if any) has a pivot below SAFE_RATIO, those beyond are not formed.
  std::size_t nTrusted = 0;
  std::vector<std::vector<double>> gX;  // per column of X: its rows of G
  std::vector<std::size_t> gFormed;     // per column of X: rows formed
  // The linear part of the current model.
  std::vector<int> I;
  std::vector<double> B, w;
  std::vector<const double*> gCols;  // the rows of G of each column of I
  std::vector<const double*> blockCross;  // Z_h'Z_cov of each level h
  // A block being pushed: its rows against the columns below it, and its
  // pivots', R^-T Z'y's and R^-T Z'(y - mean)'s sums over those rows.
  std::vector<double> T, pivotSquare, yOf, cOf;
  BayesFactorTables bayesFactors;
  std::uint64_t nScratch = 0;
};

}  // namespace quillmoor

#endif
