// The stack of spline blocks of the models of a normal space.
#include "normal/additive_walker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmoor {

namespace {

double walkerNaN() { return std::numeric_limits<double>::quiet_NaN(); }

// a[0] b[0] + ... + a[n-1] b[n-1], in four running sums (independent chains
// of additions, which a single sum would wait on).
double stackDot(const double* a, const double* b, std::size_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// t[b] -= x[0] T[b] + ... + x[n-1] T[(n-1) d + b] for b < d, T with rows of
// d values: four columns at a time, each sum held in a register.
void subtractProducts(const double* x, const double* T, std::size_t n, int d, double* t) {
  int b = 0;
  for (; b + 4 <= d; b += 4) {
    double s0 = t[b], s1 = t[b + 1], s2 = t[b + 2], s3 = t[b + 3];
    const double* row = T + b;
    for (std::size_t l = 0; l < n; ++l, row += d) {
      const double v = x[l];
      s0 -= v * row[0];
      s1 -= v * row[1];
      s2 -= v * row[2];
      s3 -= v * row[3];
    }
    t[b] = s0;
    t[b + 1] = s1;
    t[b + 2] = s2;
    t[b + 3] = s3;
  }
  for (; b < d; ++b) {
    double s = t[b];
    const double* row = T + b;
    for (std::size_t l = 0; l < n; ++l, row += d) s -= x[l] * row[0];
    t[b] = s;
  }
}

// log2 of the number of models of the space: a covariate that may be smooth
// takes every degree of the grid, the others 0 or 1.
double log2SpaceSize(const ModelData& data) {
  double bits = 0.0;
  for (int j = 0; j < data.nCovs; ++j) {
    bits += std::log2(data.continuousFlags[j] ? static_cast<double>(data.nDegrees) : 2.0);
  }
  return bits;
}

}  // namespace

AdditiveWalker::AdditiveWalker(const ModelData& data_)
    : data(data_),
      nCovs(data_.nCovs),
      d(data_.dimSplineBasis),
      stackedDegree(data_.nCovs, 0.0),
      gX(data_.design.nColumns),
      gFormed(data_.design.nColumns, 0),
      bayesFactors(data_.gPrior, data_.nObs,
                   log2SpaceSize(data_) >= TABLE_MIN_LOG2_MODELS) {}

void AdditiveWalker::pushBlock(int cov, double degree) {
  const AdditiveDesign& design = data.design;
  const double rho = data.getSmoothingParameter(cov, degree);
  // Z_h'Z_cov for the covariate of every stacked level, then Z_cov'Z_cov.
  blockCross.clear();
  for (int h : levelCov) blockCross.push_back(design.splineCross(h, cov));
  const double* own = design.splineCross(cov, cov);
  const double* zy = design.splineVectorCross(0, data.y, cov);
  const double* zc = design.splineVectorCross(1, data.centredY, cov);
  // The diagonal of M in the block's column b.
  const auto diagonalOf = [&](int b) {
    return own[b + static_cast<std::size_t>(b) * d] + 1.0 / rho;
  };
  const std::size_t start = colCov.size();
  const std::size_t height = start + d;
  for (int b = 0; b < d; ++b) {
    colCov.push_back(cov);
    colBasis.push_back(b);
  }
  if (R.size() < height) R.resize(height);
  if (gy.size() < height) {
    gy.resize(height);
    gc.resize(height);
    gcSquares.resize(height);
    logPivotSum.resize(height);
  }
  if (nTrusted == start) {
    // The rows of the block's columns against the columns below it, all d
    // columns at once: T = R^-T M[0..start-1, block], row i at T[i * d].
    T.resize(start * d);
    pivotSquare.resize(d);
    yOf.resize(d);
    cOf.resize(d);
    for (int b = 0; b < d; ++b) {
      pivotSquare[b] = diagonalOf(b);
      yOf[b] = zy[b];
      cOf[b] = zc[b];
    }
    std::size_t i = 0;
    for (std::size_t a = 0; a < levelCov.size(); ++a) {
      const double* block = blockCross[a];
      for (; i < levelEnd[a]; ++i) {
        const double* ri = R[i].data();
        double* ti = &T[i * d];
        for (int b = 0; b < d; ++b) ti[b] = block[colBasis[i] + static_cast<std::size_t>(b) * d];
        subtractProducts(ri, T.data(), i, d, ti);
        const double pivot = ri[i];
        for (int b = 0; b < d; ++b) {
          ti[b] /= pivot;
          pivotSquare[b] -= ti[b] * ti[b];
          yOf[b] -= ti[b] * gy[i];
          cOf[b] -= ti[b] * gc[i];
        }
      }
    }
    // Then the block's own columns one by one.
    for (int b = 0; b < d; ++b) {
      const std::size_t k = start + b;
      if (nTrusted < k) break;  // above an untrusted pivot: not formed
      std::vector<double>& r = R[k];
      r.resize(k + 1);
      for (std::size_t l = 0; l < start; ++l) r[l] = T[l * d + b];
      const double mkk = diagonalOf(b);
      double diag = pivotSquare[b], sy = yOf[b], sc = cOf[b];
      for (std::size_t i = start; i < k; ++i) {
        const double* ri = R[i].data();
        r[i] = (own[colBasis[i] + static_cast<std::size_t>(b) * d] - stackDot(ri, r.data(), i)) / ri[i];
        diag -= r[i] * r[i];
        sy -= r[i] * gy[i];
        sc -= r[i] * gc[i];
      }
      if (!(diag > SAFE_RATIO * mkk)) break;  // nTrusted stays at k
      r[k] = std::sqrt(diag);
      gy[k] = sy / r[k];
      gc[k] = sc / r[k];
      logPivotSum[k] = (k > 0 ? logPivotSum[k - 1] : 0.0) + std::log(r[k]);
      gcSquares[k] = (k > 0 ? gcSquares[k - 1] : 0.0) + gc[k] * gc[k];
      nTrusted = k + 1;
    }
  }
  logRhoSum.push_back((logRhoSum.empty() ? 0.0 : logRhoSum.back()) + std::log(rho));
  levelCov.push_back(cov);
  levelEnd.push_back(colCov.size());
  stackedDegree[cov] = degree;
}

void AdditiveWalker::extendRows(int c) {
  const std::size_t m = colCov.size();
  std::vector<double>& g = gX[c];
  if (g.size() < m) g.resize(m);
  const double* zx = nullptr;
  for (std::size_t k = gFormed[c]; k < m; ++k) {
    if (!zx || colBasis[k] == 0) zx = data.design.splineLinearCross(colCov[k], c);
    const double* rk = R[k].data();
    g[k] = (zx[colBasis[k]] - stackDot(rk, g.data(), k)) / rk[k];
  }
  gFormed[c] = m;
}

double AdditiveWalker::fromScratch(const ModelPar& model, double* extras) {
  ++nScratch;
  double R2 = walkerNaN();
  const double value = data.getLogMargLik(model, R2);
  extras[0] = R2;
  return value;
}

double AdditiveWalker::logMargLik(const ModelPar& model, double* extras) {
  const std::vector<double>& config = model.config;
  if (config.size() < static_cast<std::size_t>(nCovs)) {
    return fromScratch(model, extras);  // which refuses it
  }
  // No pointer into the design's cache is held between models.
  data.design.trimCache(ModelData::CACHE_DOUBLES);

  // The highest covariate whose smooth state differs from the stack's.
  int top = -1;
  for (int j = nCovs - 1; j >= 0; --j) {
    const double wanted = config[j] > 1 ? config[j] : 0.0;
    if (wanted != stackedDegree[j]) {
      top = j;
      break;
    }
  }
  if (top >= 0) {
    while (!levelCov.empty() && levelCov.back() <= top) {
      stackedDegree[levelCov.back()] = 0.0;
      levelCov.pop_back();
      levelEnd.pop_back();
      logRhoSum.pop_back();
    }
    const std::size_t height = levelEnd.empty() ? 0 : levelEnd.back();
    if (height < colCov.size()) {
      colCov.resize(height);
      colBasis.resize(height);
      nTrusted = std::min(nTrusted, height);
      for (std::size_t& formed : gFormed) formed = std::min(formed, height);
    }
    for (int j = top; j >= 0; --j) {
      if (config[j] > 1) pushBlock(j, config[j]);
    }
  }

  extras[0] = walkerNaN();
  I.clear();
  data.design.appendLinearColumns(config, I);
  const int n = data.nObs;
  const int p = static_cast<int>(I.size());
  const int m = static_cast<int>(colCov.size());
  if (n < p + 1) return walkerNaN();
  if (p == 0) {
    extras[0] = 0.0;
    return -(n - 1) / 2.0 * std::log(data.sumSquaresY);
  }
  if (nTrusted < colCov.size()) return fromScratch(model, extras);

  // B = X_I'X_I - G'G and w = X_I'y - G'(R^-T Z'y), upper triangle, then
  // B's Cholesky factor in place and w := R_B^-T w, by hand: p is small,
  // and the calls to the BLAS cost more than the arithmetic.
  const std::size_t pp = static_cast<std::size_t>(p);
  const std::size_t mm = static_cast<std::size_t>(m);
  if (B.size() < pp * pp) B.resize(pp * pp);
  if (w.size() < pp) w.resize(pp);
  if (gCols.size() < pp) gCols.resize(pp);
  for (int q = 0; q < p; ++q) {
    if (m > 0) extendRows(I[q]);
    gCols[q] = gX[I[q]].data();
  }
  double C = data.sumSquaresY;
  double halfLogDetL = 0.0;
  if (m > 0) {
    C -= gcSquares[m - 1];
    halfLogDetL = 0.5 * (-d * logRhoSum.back() - 2.0 * logPivotSum[m - 1]);
  }
  double wss = 0.0;
  for (int q = 0; q < p; ++q) {
    double* bq = &B[q * pp];
    const double* gq = gCols[q];
    for (int r = 0; r <= q; ++r) {
      bq[r] = data.design.linearCross(I[r], I[q]) - (m > 0 ? stackDot(gCols[r], gq, mm) : 0.0);
    }
    double wq = data.Xty[I[q]] - (m > 0 ? stackDot(gq, gy.data(), mm) : 0.0);
    // Column q of the factor: R_B[r, q] for r < q, then the pivot.
    const double diagonal = bq[q];
    for (int r = 0; r < q; ++r) {
      const double* br = &B[r * pp];
      bq[r] = (bq[r] - stackDot(br, bq, r)) / br[r];
    }
    const double square = diagonal - stackDot(bq, bq, q);
    if (!(square > LINEAR_MARGIN * ModelData::TRUSTED_PIVOT_SQUARE * diagonal)) {
      return fromScratch(model, extras);
    }
    bq[q] = std::sqrt(square);
    wq = (wq - stackDot(bq, w.data(), q)) / bq[q];
    w[q] = wq;
    wss += wq * wq;
  }
  const double W = std::max(C - wss, 0.0) / C;
  if (W < ROWS_MARGIN * data.rowsBelowShare() && p + 1 < n) return fromScratch(model, extras);
  const double ratio = wss / C;
  const double R2 = ratio > 1.0 ? 1.0 : ratio;
  extras[0] = R2;
  return halfLogDetL - (n - 1) / 2.0 * std::log(C) + bayesFactors.logBF(p, R2, W);
}

}  // namespace quillmoor
