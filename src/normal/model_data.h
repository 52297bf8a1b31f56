// The data of a normal additive model, unpacked once per call. Each model's
// marginal likelihood is evaluated from cross-products of the columns it
// uses, which the shared additive design forms once per pair of covariates
// when a model first needs them: work and memory follow the models
// evaluated, not the number of candidate covariates.
#ifndef QUILLMOOR_NORMAL_MODEL_DATA_H
#define QUILLMOOR_NORMAL_MODEL_DATA_H

#include <RcppArmadillo.h>

#include <cstddef>
#include <string>
#include <vector>

#include "models/additive_design.h"
#include "models/model_par.h"
#include "normal/bayes_factor.h"

namespace quillmoor {

class ModelData {
 public:
  explicit ModelData(SEXP data);
  ModelData(const ModelData&) = delete;
  ModelData& operator=(const ModelData&) = delete;

  // Log marginal likelihood (not a number when the model cannot be
  // evaluated) and, when it could be computed, the model's R2.
  double getLogMargLik(const ModelPar& model, double& R2) const;
  // The same for a model whose non-zero entries lie at `nonZero`, in
  // increasing order: only those entries are read.
  double getLogMargLik(const ModelPar& model, const std::vector<int>& nonZero,
                       double& R2) const;

#ifdef QUILLMOOR_TEST_BUILD
  // The same quantity by the step-by-step algorithm on m x n matrices: the
  // reference that the cross-product evaluation is tested against, compiled
  // into test builds only.
  double getLogMargLikStepwise(const ModelPar& model, double& R2) const;
#endif

  // Smoothing parameter of covariate j for df degrees of freedom.
  double getSmoothingParameter(int j, double df) const;

  // Log Bayes factor of a model with p linear columns, its R2 and its
  // unexplained share W = RSS / C, against the intercept-only model, under
  // the data's prior on g.
  double logBF(int p, double R2, double W) const;

  // Rank is decided as a QR factorisation of the model's columns in their
  // order decides it: a linear column whose norm, once projected off the
  // columns before it (the spline bases first, in the metric of V^-1),
  // falls below RANK_TOLERANCE times its norm projected off the spline
  // bases alone is linearly dependent, and the model is not identifiable.
  static constexpr double RANK_TOLERANCE = 1e-7;

  // The Cholesky factor of the cross-products decides rank and gives the
  // residual sum of squares as C minus the explained part where every
  // linear pivot's square exceeds TRUSTED_PIVOT_SQUARE times its diagonal
  // (a verdict that the rounding of the cross-products cannot turn) and the
  // rounding of that difference moves the log marginal likelihood by less
  // than RESIDUAL_LOSS; otherwise a QR factorisation of the model's columns
  // and the response, in rows of the data, decides and gives the residual
  // (fitByRows).
  static constexpr double TRUSTED_PIVOT_SQUARE = 1e-10;
  static constexpr double RESIDUAL_LOSS = 1e-6;

  // The unexplained share below which the difference of cross-products is
  // not trusted: the rounding of the cross-products, about
  // (16 + sqrt(n)) eps of C, moves the log marginal likelihood by (n - 1) / 2
  // times its share of the residual; the threshold takes twice that, and at
  // most MAX_ROWS_SHARE (1 - R2 = 1e-3: beyond some 10^5 observations the
  // refit of every model with a strong signal would cost O(n) each, for an
  // error of about (n - 1) (16 + sqrt(n)) eps / MAX_ROWS_SHARE, 2e-4 at
  // n = 10^6).
  double rowsBelowShare() const { return rowsShare; }
  static constexpr double MAX_ROWS_SHARE = 1e-3;

  // Cached cross-products are dropped between evaluations once they hold
  // more than this many doubles (32 MiB).
  static const std::size_t CACHE_DOUBLES = std::size_t(1) << 22;

  Rcpp::List rList;
  AdditiveDesign design;
  // The design's linear part, bases, smoothing parameters and eigenvalues.
  const Rcpp::NumericMatrix& xR;
  const arma::mat& X;
  const std::vector<arma::mat>& zMatrices;
  const std::vector<Rcpp::NumericVector>& rhoValues;
  const std::vector<Rcpp::NumericVector>& lambdaValues;
  int nObs;
  int nCovs;
  int dimSplineBasis;
  Rcpp::LogicalVector continuous;
  NormalGPrior gPrior;
  std::vector<int> degrees;
  int nDegrees;
  arma::vec y;
  arma::vec centredY;
  double sumSquaresY;
  std::vector<int> continuousCovs;
  int nContinuousCovs;
  std::vector<bool> continuousFlags;  // NA counts as TRUE
  arma::vec Xty;  // X'y, one value per column of X

 private:
  // Buffers reused by every evaluation, grown to the largest model seen.
  struct Workspace {
    std::vector<int> linear, smooth;
    std::vector<double> rho, M, G, B, Bdiag, w, stack, top;
  };
  mutable Workspace ws;
  double rowsShare = 0.0;

  // The model's fit from a QR factorisation, by blocks of rows, of
  // [Z_J X_I y_c] over the rows of the data stacked on [D^-1/2 0 0]: false
  // where a linear column is dependent (RANK_TOLERANCE); else its R2 and its
  // unexplained share W, the last pivot squared over C.
  bool fitByRows(const std::vector<int>& linear, const std::vector<int>& smooth,
                 const double* rho, double& R2, double& W) const;

  // The model's linear columns and smooth covariates, in covariate order,
  // read from its whole configuration, or from the entries at `nonZero`
  // where that is given.
  void collect(const ModelPar& model, const std::vector<int>* nonZero,
               std::vector<int>& linear, std::vector<int>& smooth) const;
  double evaluate(const ModelPar& model, const std::vector<int>* nonZero,
                  double& R2) const;
};

}  // namespace quillmoor

#endif
