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
#include <unordered_map>
#include <vector>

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
  // Values of pairs (i, j), i < nRows, j < nCols, found by position: a
  // table of nRows x nCols entries while that stays small, else a hash map of
  // the pairs formed so far.
  template <class T>
  class PairTable {
   public:
    void init(int nRows_, int nCols_) {
      nCols = nCols_;
      dense = nRows_ <= DENSE_COVS && nCols_ <= DENSE_COVS;
      size_ = dense ? static_cast<std::size_t>(nRows_) * nCols_ : 0;
      clear();
    }
    const T* find(int i, int j) const {
      const std::uint64_t k = key(i, j);
      if (dense) return present[k] ? &table[k] : nullptr;
      const auto found = map.find(k);
      return found == map.end() ? nullptr : &found->second;
    }
    void put(int i, int j, const T& value) {
      const std::uint64_t k = key(i, j);
      if (dense) {
        table[k] = value;
        present[k] = 1;
      } else {
        map.emplace(k, value);
      }
      ++count;
    }
    void clear() {
      count = 0;
      map.clear();
      if (dense) {
        table.assign(size_, T());
        present.assign(size_, 0);
      }
    }
    std::size_t size() const { return count; }

   private:
    std::uint64_t key(int i, int j) const {
      return static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(nCols) +
             static_cast<std::uint64_t>(j);
    }
    static const int DENSE_COVS = 128;
    int nCols = 0;
    std::size_t size_ = 0;
    bool dense = true;
    std::size_t count = 0;
    std::vector<T> table;
    std::vector<char> present;
    std::unordered_map<std::uint64_t, T> map;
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
