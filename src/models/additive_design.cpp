// Unpacking and checking the additive design, and its cross-products formed
// on demand.
#include "models/additive_design.h"

#include <algorithm>
#include <new>
#include <sstream>
#include <stdexcept>

#include "boundary/convert.h"
#include "numerics/blas_lapack.h"
#include "numerics/zeroin.h"

namespace quillmoor {

namespace {

// Stops at the first non-zero value, so only a basis of zeros is scanned in full. With count 0 (no
// rows or no basis columns) the result is true, and the covariate is then treated as having no
// basis.
bool allZero(const double* values, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if (values[k] != 0.0) return false;  // NaN is not zero
  }
  return true;
}

// Doubles per chunk of the cache: 256 KiB, or one block if that is larger.
const std::size_t CHUNK_DOUBLES = 32768;

}  // namespace

// A block never straddles two chunks: when the rest of the last chunk is too short, it is left
// unused and a new chunk is opened. With fill at 32700 of 32768, a request for 100 starts a new
// chunk; a request for 40000 gets a chunk of exactly that size. The block is not initialised, and
// `used` counts the doubles handed out, not the tails left over.
double* AdditiveDesign::Pool::take(std::size_t count) {
  if (chunks.empty() || fill + count > chunkSize) {
    chunkSize = std::max(CHUNK_DOUBLES, count);
    chunks.emplace_back(new double[chunkSize]);
    fill = 0;
  }
  double* block = chunks.back().get() + fill;
  fill += count;
  used += count;
  return block;
}

// Frees the memory behind every pointer take() returned, so the tables that hold such pointers
// have to be emptied along with it.
void AdditiveDesign::Pool::clear() {
  chunks.clear();
  chunkSize = fill = used = 0;
}

// Members are initialised in the order the header declares them: xR has to stay ahead of X, which
// is a view of its memory, and degrees ahead of nDegrees.
AdditiveDesign::AdditiveDesign(const Rcpp::List& data, const arma::vec* w)
    : nObs(asInt(getElement(data, "nObs"))),
      nCovs(asInt(getElement(data, "nCovs"))),
      dimSplineBasis(asInt(getElement(data, "dimSplineBasis"))),
      xR(getElement(data, "X")),
      X(xR.begin(), xR.nrow(), xR.ncol(), false, true),
      continuous(getElement(data, "continuous")),
      degrees(Rcpp::as<std::vector<int>>(getElement(data, "degrees"))),
      nDegrees(static_cast<int>(degrees.size())),
      weighted(w != nullptr) {
  const Rcpp::List rhoList(asList(getElement(data, "rho.list")));
  const Rcpp::List zList(asList(getElement(data, "Z.list")));
  const Rcpp::List lambdasList(asList(getElement(data, "lambdas.list")));
  if (nObs < 0 || nCovs < 0 || dimSplineBasis < 0) {
    throw std::invalid_argument(
        "\"nObs\", \"nCovs\" and \"dimSplineBasis\" must not be negative");
  }
  // Has to come before the check of X, which needs nColumns. With 10 covariates, 5 columns and no
  // "linearColumns" the offsets are just {0, 10}, and the mismatch 10 != 5 throws before
  // columnCount(j) could read past them.
  readColumns(data);
  if (static_cast<int>(X.n_rows) != nObs || static_cast<int>(X.n_cols) != nColumns) {
    std::ostringstream msg;
    msg << "\"X\" must be a " << nObs << " x " << nColumns << " matrix";
    throw std::invalid_argument(msg.str());
  }
  if (weighted) weightBy(*w);
  checkLength(continuous.size(), nCovs, "\"continuous\"");
  for (int j = 0; j < nCovs; ++j) {
    const bool flag = continuous[j] != 0;  // NA counts as TRUE
    if (flag && columnCount(j) != 1) {
      std::ostringstream msg;
      msg << "covariate " << j + 1 << " owns " << columnCount(j)
          << " columns of \"X\" and cannot be smooth (\"continuous\" must be FALSE)";
      throw std::invalid_argument(msg.str());
    }
    continuousFlags.push_back(flag);
    if (flag) continuousCovs.push_back(j);
  }
  nContinuousCovs = static_cast<int>(continuousCovs.size());

  // The size is tested first so that degrees[1] exists.
  if (nDegrees < 2 || degrees[0] != 0 || degrees[1] != 1) {
    throw std::invalid_argument("Degree vector must start with 0, 1 !");
  }
  // Reads continuousFlags, so it has to follow the loop that fills them.
  readCovariateGrids(data);

  checkListLength(zList, nCovs, "Z.list");
  checkListLength(rhoList, nCovs, "rho.list");
  checkListLength(lambdasList, nCovs, "lambdas.list");
  const std::size_t basisSize =
      static_cast<std::size_t>(nObs) * static_cast<std::size_t>(dimSplineBasis);
  // Covariates that cannot be smooth usually share one zero basis: it is
  // checked once.
  SEXP previous = R_NilValue;
  // Reserved so that growing never copies the views (a copied view owns a
  // copy of its basis).
  zKeep.reserve(nCovs);
  zMatrices.reserve(nCovs);
  rhoValues.reserve(nCovs);
  lambdaValues.reserve(nCovs);
  // Kept across iterations: an entry that repeats the previous one leaves it pointing at the same
  // basis.
  double* zData = nullptr;
  for (int j = 0; j < nCovs; ++j) {
    SEXP zj = zList[j];
    // Compares object identity, not contents, so equal but separate matrices are each checked. A
    // run of NULL entries also lands here, NULL being a single object; j > 0 keeps a leading NULL
    // from matching the initial `previous` and calling back() on an empty vector.
    if (j > 0 && zj == previous) {
      zKeep.push_back(zKeep.back());
      hasBasis.push_back(hasBasis.back());
    } else if (Rf_isNull(zj)) {
      // No basis: it reads as an nObs x dimSplineBasis matrix of zeros.
      zKeep.emplace_back();
      hasBasis.push_back(false);
      zData = zeroBasisOf(basisSize);
    } else {
      std::ostringstream what;
      what << "entry " << j + 1 << " of \"Z.list\"";
      zKeep.push_back(shapedMatrix(zj, nObs, dimSplineBasis, what.str()));
      hasBasis.push_back(!allZero(zKeep.back().begin(), basisSize));
      // Points into the R object, which zKeep keeps alive, not into the wrapper, so it survives
      // the copying of that wrapper for repeated entries.
      zData = zKeep.back().begin();
    }
    previous = zj;
    zMatrices.emplace_back(zData, nObs, dimSplineBasis, false, true);
    rhoValues.emplace_back(rhoList[j]);
    lambdaValues.emplace_back(lambdasList[j]);
  }
  linearCache.init(nColumns, nColumns);
  splineLinearCache.init(nCovs, nColumns);
  splineCache.init(nCovs, nCovs);
}

// The count matters on the first call alone; later calls return the same block, which suffices
// because the constructor passes the same basisSize each time. At least one double is requested,
// since calloc may return null for a size of zero and that would read as a failed allocation.
double* AdditiveDesign::zeroBasisOf(std::size_t count) {
  if (!zeroBasis) {
    // calloc: the pages of a large block stay unmapped zeros until read.
    zeroBasis.reset(static_cast<double*>(std::calloc(std::max<std::size_t>(count, 1),
                                                     sizeof(double))));
    if (!zeroBasis) throw std::bad_alloc();
  }
  return zeroBasis.get();
}

// The grids hold positions in `degrees`, not the degrees themselves: with degrees 0, 1, 3, 5 an
// entry c(0, 1, 5) becomes {0, 1, 3}.
void AdditiveDesign::readCovariateGrids(const Rcpp::List& data) {
  covariateGrids.clear();
  if (!data.containsElementNamed("covDegrees")) return;
  SEXP grids = getElement(data, "covDegrees");
  if (Rf_isNull(grids)) return;
  if (TYPEOF(grids) != VECSXP) {
    throw std::invalid_argument(
        "\"covDegrees\" must be a list of one vector of degrees per covariate");
  }
  const Rcpp::List list(grids);
  checkListLength(list, nCovs, "covDegrees");
  covariateGrids.resize(nCovs);
  for (int j = 0; j < nCovs; ++j) {
    SEXP gj = list[j];
    std::vector<int>& grid = covariateGrids[j];
    // NULL means the whole common grid for a covariate that may be smooth, and just the first two
    // positions for one that may not.
    if (Rf_isNull(gj)) {
      if (continuousFlags[j]) {
        for (int k = 0; k < nDegrees; ++k) grid.push_back(k);
      } else {
        grid = {0, 1};
      }
      continue;
    }
    std::ostringstream what;
    what << "entry " << j + 1 << " of \"covDegrees\"";
    // Rf_isNumeric accepts logical vectors, so these are excluded separately.
    if (!Rf_isNumeric(gj) || Rf_isFactor(gj) || Rf_isLogical(gj)) {
      throw std::invalid_argument(what.str() + " must be a numeric vector of degrees");
    }
    const Rcpp::NumericVector values(gj);
    for (R_xlen_t i = 0; i < values.size(); ++i) {
      int pos = -1;
      for (int k = 0; k < nDegrees; ++k) {
        // Compared as doubles, so that 2.5 or NA matches no degree and is refused instead of being
        // truncated to an integer.
        if (static_cast<double>(degrees[k]) == values[i]) {
          pos = k;
          break;
        }
      }
      if (pos < 0) {
        throw std::invalid_argument(what.str() +
                                    " holds a value that is not in \"degrees\"");
      }
      // Positions must rise strictly: with degrees 0, 1, 2, 3 the entry c(0, 1, 3, 2) fails at its
      // last value, as 2 <= 3.
      if (!grid.empty() && pos <= grid.back()) {
        throw std::invalid_argument(what.str() +
                                    " must follow the order of \"degrees\" without repeats");
      }
      grid.push_back(pos);
    }
    if (grid.size() < 2 || grid[0] != 0 || grid[1] != 1) {
      throw std::invalid_argument(what.str() + " must start with 0, 1");
    }
    if (!continuousFlags[j] && grid.size() != 2) {
      throw std::invalid_argument(what.str() +
                                  " must be 0, 1: the covariate cannot be smooth");
    }
  }
}

// Running totals of the counts: 1, 3, 2 give {0, 1, 4, 6}, so the second covariate owns columns 1
// to 3. A total below nColsX passes here; the constructor's check of X refuses it.
std::vector<int> linearColumnStarts(const Rcpp::List& data, int nCovs,
                                    int nColsX) {
  std::vector<int> start(1, 0);
  if (!data.containsElementNamed("linearColumns")) {
    if (nCovs > nColsX) return {0, nCovs};
    for (int j = 0; j < nCovs; ++j) start.push_back(j + 1);
    return start;
  }
  const Rcpp::IntegerVector counts(getElement(data, "linearColumns"));
  checkLength(counts.size(), nCovs, "\"linearColumns\"");
  // Wider than int, and compared with nColsX after each addition, so the sum cannot overflow and
  // the cast back to int keeps its value.
  long long total = 0;
  for (int j = 0; j < nCovs; ++j) {
    if (counts[j] == NA_INTEGER || counts[j] < 1) {
      throw std::invalid_argument(
          "\"linearColumns\" must hold a positive count for every covariate");
    }
    total += counts[j];
    if (total > static_cast<long long>(nColsX)) {
      std::ostringstream msg;
      msg << "\"linearColumns\" asks for more columns than the " << nColsX
          << " of \"X\"";
      throw std::invalid_argument(msg.str());
    }
    start.push_back(static_cast<int>(total));
  }
  return start;
}

void AdditiveDesign::readColumns(const Rcpp::List& data) {
  columnStart = linearColumnStarts(data, nCovs, xR.ncol());
  nColumns = columnStart.back();
}

void AdditiveDesign::weightBy(const arma::vec& w) {
  // Products already cached were formed with the earlier weighting and would be mixed with new
  // ones. Both tests are needed because linear products are stored in their table and take nothing
  // from the pool.
  if (pool.used > 0 || linearCache.size() > 0) {
    throw std::logic_error("AdditiveDesign: weights set after cross-products were formed");
  }
  checkLength(static_cast<R_xlen_t>(w.n_elem), nObs, "the weights");
  weights = w;
  weighted = true;
}

double AdditiveDesign::smoothingParameter(int j, double df) const {
  const Rcpp::NumericVector& rho = rhoValues[j];
  const Rcpp::NumericVector& lambdas = lambdaValues[j];
  // Qualified because the member of the same name hides the free function.
  return quillmoor::smoothingParameter(rho.begin(), rho.size(), lambdas.begin(),
                                       lambdas.size(), j, df);
}

const double* AdditiveDesign::zeroBlock() const {
  // Filled once and untouched by trimCache, so the pointer stays stable. The d x d size also
  // covers callers that read only d values.
  if (zeros.empty()) {
    zeros.assign(static_cast<std::size_t>(dimSplineBasis) * dimSplineBasis, 0.0);
  }
  return zeros.data();
}

double AdditiveDesign::linearCross(int i, int j) const {
  // The product is symmetric, with or without weights, so each pair is stored once under i <= j.
  if (i > j) std::swap(i, j);
  if (const double* found = linearCache.find(i, j)) return *found;
  double value;
  if (weighted) {
    value = arma::dot(X.col(i) % weights, X.col(j));
  } else {
    value = blas::ddot(nObs, X.colptr(i), 1, X.colptr(j), 1);
  }
  linearCache.put(i, j, value);
  return value;
}

const double* AdditiveDesign::splineLinearCross(int i, int j) const {
  if (!hasBasis[i]) return zeroBlock();
  if (const double* const* found = splineLinearCache.find(i, j)) return *found;
  const int d = dimSplineBasis;
  double* block = pool.take(d);
  // A fixed-size view of the pool block: the assignment below writes the product straight into the
  // memory that is cached.
  arma::vec out(block, d, false, true);
  if (weighted) {
    out = zMatrices[i].t() * (X.col(j) % weights);
  } else {
    out = zMatrices[i].t() * X.col(j);
  }
  splineLinearCache.put(i, j, block);
  return block;
}

// Unlike linearCross, the indices are not swapped: block (j, i) is the transpose of block (i, j),
// and callers read the values by columns.
const double* AdditiveDesign::splineCross(int i, int j) const {
  if (!hasBasis[i] || !hasBasis[j]) return zeroBlock();
  if (const double* const* found = splineCache.find(i, j)) return *found;
  const int d = dimSplineBasis;
  double* block = pool.take(static_cast<std::size_t>(d) * d);
  arma::mat out(block, d, d, false, true);
  if (weighted) {
    // Scales the rows of a temporary nObs x d copy, leaving the basis, which is R's own memory,
    // unchanged.
    out = (zMatrices[i].each_col() % weights).t() * zMatrices[j];
  } else {
    out = zMatrices[i].t() * zMatrices[j];
  }
  splineCache.put(i, j, block);
  return block;
}

const double* AdditiveDesign::splineVectorCross(int slot, const arma::vec& v,
                                                int j) const {
  if (!hasBasis[j]) return zeroBlock();
  if (static_cast<int>(vectorCache.size()) <= slot) vectorCache.resize(slot + 1);
  std::vector<const double*>& cache = vectorCache[slot];
  if (cache.empty()) cache.assign(nCovs, nullptr);
  // The lookup goes by slot and covariate alone; v is not compared, so a different vector under a
  // used slot would get the products of the first.
  if (cache[j] != nullptr) return cache[j];
  const int d = dimSplineBasis;
  double* block = pool.take(d);
  arma::vec out(block, d, false, true);
  if (weighted) {
    out = zMatrices[j].t() * (v % weights);
  } else {
    out = zMatrices[j].t() * v;
  }
  cache[j] = block;
  return block;
}

void AdditiveDesign::trimCache(std::size_t maxDoubles) const {
  // Linear products lie outside the pool and count as two doubles each: 900 pooled doubles and 60
  // linear entries make 1020, which exceeds a limit of 1000.
  if (pool.used + 2 * linearCache.size() <= maxDoubles) return;
  // All tables go together with the pool, since the spline and vector tables hold pointers into
  // the chunks it frees.
  linearCache.clear();
  splineLinearCache.clear();
  splineCache.clear();
  vectorCache.clear();
  pool.clear();
}

}  // namespace quillmoor
