// The additive design shared by the normal and the generalised evaluators:
// the linear design X, the spline bases, the grid of degrees of freedom, the
// smoothing parameters, and the (weighted) cross-products of the columns,
// each formed the first time a model needs it and kept for later models.
#ifndef QUILLMOOR_MODELS_ADDITIVE_DESIGN_H
#define QUILLMOOR_MODELS_ADDITIVE_DESIGN_H

#include <RcppArmadillo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "models/pair_table.h"

namespace quillmoor {

// Offsets (nCovs + 1 of them) of the columns of X each covariate owns, from
// the optional "linearColumns" of a data list (one column per covariate
// without it); checked against the nColsX columns X has. Without
// "linearColumns" and with more covariates than X has columns, only {0,
// nCovs}: the columns asked for, which every caller refuses, without a
// table as long as a declared count that may be absurd.
std::vector<int> linearColumnStarts(const Rcpp::List& data, int nCovs, int nColsX);

class AdditiveDesign {
 public:
  // Reads "X", "Z.list", "rho.list", "lambdas.list", "nObs", "nCovs",
  // "dimSplineBasis", "continuous", "degrees" and the optional "covDegrees"
  // from the data list and checks their shapes. The optional "linearColumns" gives the number of
  // columns of X each covariate owns (a factor enters with all its contrast
  // columns at once), consecutive in covariate order; without it every
  // covariate owns one column. With weights w (length nObs) every
  // cross-product is a' diag(w) b, else a'b. The weights are copied.
  explicit AdditiveDesign(const Rcpp::List& data,
                          const arma::vec* weights = nullptr);
  // Sets the weights after construction, before any cross-product is formed
  // (for data whose weights are checked after the design).
  void weightBy(const arma::vec& w);
  AdditiveDesign(const AdditiveDesign&) = delete;
  AdditiveDesign& operator=(const AdditiveDesign&) = delete;

  // Smoothing parameter of covariate j for df degrees of freedom.
  double smoothingParameter(int j, double df) const;

  // The columns of X that covariate j owns: firstColumn(j) and the
  // columnCount(j) that follow.
  int firstColumn(int j) const { return columnStart[j]; }
  int columnCount(int j) const { return columnStart[j + 1] - columnStart[j]; }
  // Appends the columns of every covariate that enters the configuration
  // (config[j] > 0) to `columns`, in covariate order.
  template <class Config, class Index>
  void appendLinearColumns(const Config& config, std::vector<Index>& columns) const {
    for (int j = 0; j < nCovs; ++j) {
      if (config[j] > 0) {
        for (int c = columnStart[j]; c < columnStart[j + 1]; ++c) {
          columns.push_back(static_cast<Index>(c));
        }
      }
    }
  }

  // Cross-products, formed on first use. The pointers stay valid until the
  // next trimCache(). A covariate without a basis (all zeros) gives zeros.
  // Linear terms are indexed by column of X, spline terms by covariate.
  double linearCross(int i, int j) const;            // x_i' W x_j
  const double* splineLinearCross(int i, int j) const;  // Z_i' W x_j, d values
  const double* splineCross(int i, int j) const;  // Z_i' W Z_j, d x d, by columns
  // Z_j' W v for a vector v fixed for the life of the design (the response),
  // identified by slot (0, 1, ...): d values, formed on first use.
  const double* splineVectorCross(int slot, const arma::vec& v, int j) const;

  // Drops every cached cross-product when they hold more than maxDoubles
  // values, so that memory stays bounded whatever the number of covariates.
  // Call it only where no pointer handed out before is still in use.
  void trimCache(std::size_t maxDoubles) const;
  std::size_t cachedDoubles() const { return pool.used; }

  int nObs;
  int nCovs;
  int nColumns;  // columns of X
  std::vector<int> columnStart;  // nCovs + 1 offsets into the columns of X
  int dimSplineBasis;
  Rcpp::NumericMatrix xR;
  arma::mat X;  // read in place from xR
  Rcpp::LogicalVector continuous;
  std::vector<bool> continuousFlags;  // NA counts as TRUE
  std::vector<int> continuousCovs;
  int nContinuousCovs;
  std::vector<int> degrees;
  int nDegrees;
  // The grid positions each covariate may take, from the optional
  // "covDegrees" (one vector of degrees per covariate, NULL for the common
  // grid); empty without it, when every covariate takes the common grid.
  std::vector<std::vector<int>> covariateGrids;
  // The bases read in place (checked to be nObs x dimSplineBasis) and
  // whether each has a non-zero entry. A NULL entry of "Z.list" stands for
  // a basis of zeros (zKeep holds an empty matrix for it and zMatrices a
  // view of zeroBasis).
  std::vector<Rcpp::NumericMatrix> zKeep;
  std::vector<arma::mat> zMatrices;
  std::vector<bool> hasBasis;
  std::vector<Rcpp::NumericVector> rhoValues;
  std::vector<Rcpp::NumericVector> lambdaValues;
  bool weighted;
  arma::vec weights;

 private:
  // Sets columnStart and nColumns from "linearColumns" (or one per covariate).
  void readColumns(const Rcpp::List& data);
  // Sets covariateGrids from "covDegrees".
  void readCovariateGrids(const Rcpp::List& data);
  // The shared zeros of the absent bases, count doubles, made on first use.
  double* zeroBasisOf(std::size_t count);
  struct FreeDoubles {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double, FreeDoubles> zeroBasis;
  // Blocks of doubles in chunks that never move, so that a pointer into one
  // stays valid while later blocks are added.
  struct Pool {
    std::vector<std::unique_ptr<double[]>> chunks;
    std::size_t chunkSize = 0, fill = 0, used = 0;
    double* take(std::size_t count);
    void clear();
  };
  mutable Pool pool;
  mutable PairTable<double> linearCache;
  mutable PairTable<const double*> splineLinearCache;
  mutable PairTable<const double*> splineCache;
  mutable std::vector<std::vector<const double*>> vectorCache;
  // d x d zeros for covariates without a basis, allocated on first use.
  const double* zeroBlock() const;
  mutable std::vector<double> zeros;
};

}  // namespace quillmoor

#endif
