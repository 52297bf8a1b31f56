// Closed-form log marginal likelihood of a normal additive model: the spline
// coefficients are integrated out as Gaussian random effects, the linear
// coefficients carry a g-prior with a hyper-g or hyper-g/n prior on g.
//
// With Z the smooth bases of the model, D = diag(rho) and M = Z'Z + D^-1 =
// R'R, Woodbury gives V^-1 = I - Z M^-1 Z' for V = I + Z D Z', so every
// quadratic form needs only cross-products of the model's bases with
// themselves, its linear columns and the response, which the additive design
// forms once per pair of covariates when a model first uses them; and
// log det V = d * sum(log rho) + 2 * sum(log R_ii). One evaluation costs
// O(m^3 + m^2 p + p^3) with m = K * d, whatever the number of observations.
//
// Two quantities cannot be read off the cross-products in every model: the
// rank, where a linear pivot is so small that rounding could decide it, and
// the residual sum of squares of a near-exact fit, a small difference of two
// large sums. There the model is fitted once more from its rows (fitByRows),
// at O(n (m + p)^2): a QR factorisation gives the rank as the pivots of a
// least-squares fit do, and the residual as its last pivot.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "numerics/blas_lapack.h"
#include "numerics/hyperg_bf.h"
#include "numerics/linalg.h"
#include "normal/model_data.h"

namespace quillmoor {

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// min(1, x) that lets a not-a-number ratio through.
double capAtOne(double x) { return x > 1.0 ? 1.0 : x; }

}  // namespace

double ModelData::logBF(int p, double R2, double W) const {
  return logBayesFactor(gPrior, nObs, p, R2, W);
}

namespace {

// Householder triangularisation in place of the rows x cols matrix A
// (column-major, leading dimension rows, rows >= cols): its upper triangle
// becomes R of A = QR up to the signs of R's rows, zeros below it.
void triangularise(double* A, int rows, int cols) {
  for (int j = 0; j < cols; ++j) {
    double* v = A + static_cast<std::size_t>(j) * rows + j;
    const int len = rows - j;
    const double norm = std::sqrt(blas::ddot(len, v, 1, v, 1));
    if (norm == 0.0) continue;
    const double alpha = v[0] > 0.0 ? -norm : norm;
    // v := a - alpha e1, with v'v = 2 norm (norm + |a_0|).
    const double vv = 2.0 * norm * (norm + std::fabs(v[0]));
    v[0] -= alpha;
    for (int c = j + 1; c < cols; ++c) {
      double* a = A + static_cast<std::size_t>(c) * rows + j;
      const double s = 2.0 * blas::ddot(len, v, 1, a, 1) / vv;
      for (int i = 0; i < len; ++i) a[i] -= s * v[i];
    }
    v[0] = alpha;
    for (int i = 1; i < len; ++i) v[i] = 0.0;
  }
}

}  // namespace

bool ModelData::fitByRows(const std::vector<int>& linear, const std::vector<int>& smooth,
                          const double* rho, double& R2, double& W) const {
  const int n = nObs;
  const int d = dimSplineBasis;
  const int p = static_cast<int>(linear.size());
  const int m = static_cast<int>(smooth.size()) * d;
  const int k = m + p + 1;  // the last column is the centred response
  // Blocks of rows stacked under the R of the rows before them.
  const int block = std::max(256, 4 * k);
  const int ld = k + block;
  const std::size_t kk = static_cast<std::size_t>(k);
  ws.stack.assign(static_cast<std::size_t>(ld) * kk, 0.0);
  ws.top.assign(kk * kk, 0.0);
  double* S = ws.stack.data();
  double* R = ws.top.data();
  // Column c of [Z_J X_I y_c] at rows r0 ... r0 + count - 1 into S below the
  // first k rows.
  const auto fill = [&](int r0, int count) {
    for (int c = 0; c < k; ++c) {
      const double* from;
      if (c < m) {
        from = zMatrices[smooth[c / d]].colptr(c % d);
      } else if (c < m + p) {
        from = X.colptr(linear[c - m]);
      } else {
        from = centredY.memptr();
      }
      double* to = S + static_cast<std::size_t>(c) * ld + k;
      for (int i = 0; i < count; ++i) to[i] = from[r0 + i];
      for (int i = count; i < block; ++i) to[i] = 0.0;
    }
  };
  // The penalty rows D^-1/2 of the spline coefficients.
  const auto fillPenalty = [&](int r0, int count) {
    for (int c = 0; c < k; ++c) {
      double* to = S + static_cast<std::size_t>(c) * ld + k;
      for (int i = 0; i < block; ++i) to[i] = 0.0;
      if (c < m && c >= r0 && c < r0 + count) to[c - r0] = 1.0 / std::sqrt(rho[c / d]);
    }
  };
  const auto step = [&]() {
    for (int c = 0; c < k; ++c) {
      double* to = S + static_cast<std::size_t>(c) * ld;
      for (int i = 0; i < k; ++i) to[i] = i <= c ? R[i + c * kk] : 0.0;
    }
    triangularise(S, ld, k);
    for (int c = 0; c < k; ++c) {
      for (int i = 0; i <= c; ++i) R[i + c * kk] = S[i + static_cast<std::size_t>(c) * ld];
    }
  };
  for (int r0 = 0; r0 < n; r0 += block) {
    fill(r0, std::min(block, n - r0));
    step();
  }
  for (int r0 = 0; r0 < m; r0 += block) {
    fillPenalty(r0, std::min(block, m - r0));
    step();
  }
  // Column j of R below the spline rows: the column projected off the
  // spline bases, then off the linear columns before it.
  for (int j = m; j < m + p; ++j) {
    const double* col = R + static_cast<std::size_t>(j) * kk;
    const double pivot = std::fabs(col[j]);
    const double norm = std::sqrt(blas::ddot(j - m + 1, col + m, 1, col + m, 1));
    if (!(pivot > RANK_TOLERANCE * norm)) return false;
  }
  const double* yCol = R + static_cast<std::size_t>(k - 1) * kk;
  const double C = blas::ddot(k - m, yCol + m, 1, yCol + m, 1);
  const double explained = blas::ddot(p, yCol + m, 1, yCol + m, 1);
  const double last = yCol[k - 1];
  R2 = capAtOne(explained / C);
  W = last * last / C;
  return true;
}

void ModelData::collect(const ModelPar& model, const std::vector<int>* nonZero,
                        std::vector<int>& linear, std::vector<int>& smooth) const {
  if (model.config.size() < static_cast<std::size_t>(nCovs)) {
    throw std::invalid_argument(
        "the model configuration has fewer entries than covariates");
  }
  linear.clear();
  smooth.clear();
  if (nonZero == nullptr) {
    design.appendLinearColumns(model.config, linear);
    for (int j = 0; j < nCovs; ++j) {
      if (model.config[j] > 1) smooth.push_back(j);
    }
    return;
  }
  // The entries left out are 0, which neither list takes: the lists are
  // those of the whole configuration, in the same order.
  int last = -1;
  for (int j : *nonZero) {
    if (j <= last || j >= nCovs) {
      throw std::invalid_argument(
          "the positions of a model's included covariates are not increasing "
          "positions of covariates");
    }
    last = j;
    const double x = model.config[j];
    if (x > 0) {
      for (int c = design.firstColumn(j), end = c + design.columnCount(j); c < end; ++c) {
        linear.push_back(c);
      }
    }
    if (x > 1) smooth.push_back(j);
  }
}

double ModelData::getLogMargLik(const ModelPar& model, double& R2) const {
  return evaluate(model, nullptr, R2);
}

double ModelData::getLogMargLik(const ModelPar& model, const std::vector<int>& nonZero,
                                double& R2) const {
  return evaluate(model, &nonZero, R2);
}

double ModelData::evaluate(const ModelPar& model, const std::vector<int>* nonZero,
                           double& R2) const {
  std::vector<int>& I = ws.linear;
  std::vector<int>& J = ws.smooth;
  collect(model, nonZero, I, J);
  const int n = nObs;
  const int p = static_cast<int>(I.size());
  const int K = static_cast<int>(J.size());
  const int d = dimSplineBasis;
  const int m = K * d;

  if (n < p + 1) return NaN;
  if (p == 0) {
    R2 = 0.0;
    return -(n - 1) / 2.0 * std::log(sumSquaresY);
  }

  design.trimCache(CACHE_DOUBLES);
  const std::size_t pp = static_cast<std::size_t>(p);
  if (ws.B.size() < pp * pp) ws.B.resize(pp * pp);
  if (ws.Bdiag.size() < pp) ws.Bdiag.resize(pp);
  if (ws.w.size() < pp) ws.w.resize(pp);
  double* B = ws.B.data();
  double* w = ws.w.data();
  for (int q = 0; q < p; ++q) {
    w[q] = Xty[I[q]];
    for (int r = 0; r <= q; ++r) {
      B[q + r * p] = B[r + q * p] = design.linearCross(I[q], I[r]);
    }
  }
  double C = sumSquaresY;
  double halfLogDetL = 0.0;

  if (K > 0) {
    const std::size_t mm = static_cast<std::size_t>(m);
    const int nRhs = p + 2;
    if (ws.M.size() < mm * mm) ws.M.resize(mm * mm);
    if (ws.G.size() < mm * nRhs) ws.G.resize(mm * nRhs);
    if (ws.rho.size() < static_cast<std::size_t>(K)) ws.rho.resize(K);
    double* M = ws.M.data();
    double* rho = ws.rho.data();
    for (int a = 0; a < K; ++a) rho[a] = getSmoothingParameter(J[a], model.config[J[a]]);

    // Upper block triangle of Z'Z, then D^-1 on the diagonal.
    for (int a = 0; a < K; ++a) {
      for (int b = a; b < K; ++b) {
        const double* block = design.splineCross(J[a], J[b]);
        for (int col = 0; col < d; ++col) {
          for (int row = 0; row < d; ++row) {
            M[(a * d + row) + (b * d + col) * m] = block[row + col * d];
          }
        }
      }
      for (int i = 0; i < d; ++i) M[(a * d + i) * (m + 1)] += 1.0 / rho[a];
    }
    if (potrfRaw(true, m, M, m) != 0) return NaN;

    // G = [Z'X_I, Z'y, Z'(y - mean)], then G := R^-T G.
    double* G = ws.G.data();
    for (int a = 0; a < K; ++a) {
      const int j = J[a];
      for (int q = 0; q < p; ++q) {
        const double* zx = design.splineLinearCross(j, I[q]);
        for (int i = 0; i < d; ++i) G[(a * d + i) + q * m] = zx[i];
      }
      const double* zy = design.splineVectorCross(0, y, j);
      const double* zc = design.splineVectorCross(1, centredY, j);
      for (int i = 0; i < d; ++i) {
        G[(a * d + i) + p * m] = zy[i];
        G[(a * d + i) + (p + 1) * m] = zc[i];
      }
    }
    trsRaw(true, true, m, nRhs, M, m, G, m);

    const double* gX = G;
    const double* gY = G + p * m;
    const double* gCentred = G + (p + 1) * m;
    C -= blas::ddot(m, gCentred, 1, gCentred, 1);
    // B := X_I'X_I - (R^-T Z'X_I)'(R^-T Z'X_I), w := X_I'y - (..)'(R^-T Z'y).
    blas::dsyrk("U", "T", p, m, -1.0, gX, m, 1.0, B, p);
    blas::dgemv("T", m, p, -1.0, gX, m, gY, 1, 1.0, w, 1);

    double logRho = 0.0, logDiag = 0.0;
    for (int a = 0; a < K; ++a) logRho += std::log(rho[a]);
    for (int i = 0; i < m; ++i) logDiag += std::log(M[i * (m + 1)]);
    halfLogDetL = 0.5 * (-d * logRho - 2.0 * logDiag);
  }

  double* Bdiag = ws.Bdiag.data();
  for (int q = 0; q < p; ++q) Bdiag[q] = B[q * (p + 1)];
  bool byRows = potrfRaw(true, p, B, p) != 0;
  for (int q = 0; q < p && !byRows; ++q) {
    const double pivot = B[q * (p + 1)];
    if (!(pivot * pivot > TRUSTED_PIVOT_SQUARE * Bdiag[q])) byRows = true;
  }
  double W = NaN;
  if (!byRows) {
    trsRaw(true, true, p, 1, B, p, w, p);
    const double explained = blas::ddot(p, w, 1, w, 1);
    R2 = capAtOne(explained / C);
    W = std::max(C - explained, 0.0) / C;
    // Where n = p + 1 the Bayes factor does not depend on W.
    byRows = W < rowsShare && p + 1 < n;
  }
  if (byRows && !fitByRows(I, J, ws.rho.data(), R2, W)) {
    R2 = NaN;
    return NaN;
  }
  return halfLogDetL - (n - 1) / 2.0 * std::log(C) + logBF(p, R2, W);
}

#ifdef QUILLMOOR_TEST_BUILD
double ModelData::getLogMargLikStepwise(const ModelPar& model,
                                        double& R2) const {
  std::vector<int> I, J;
  collect(model, nullptr, I, J);
  const int n = nObs;
  const int p = static_cast<int>(I.size());
  const int K = static_cast<int>(J.size());
  const int d = dimSplineBasis;

  if (n < p + 1) return NaN;
  if (p == 0) {
    R2 = 0.0;
    return -(n - 1) / 2.0 * std::log(sumSquaresY);
  }
  arma::mat XI(n, p);
  for (int q = 0; q < p; ++q) XI.col(q) = X.col(I[q]);

  if (K == 0) {
    arma::vec beta;
    if (!arma::solve(beta, XI, y)) return NaN;
    const arma::vec f = XI * beta;
    R2 = capAtOne(arma::dot(f, f) / sumSquaresY);
    return -(n - 1) / 2.0 * std::log(sumSquaresY) + logBF(p, R2, 1.0 - R2);
  }

  const int m = K * d;
  arma::mat M(m, m, arma::fill::zeros);
  arma::mat T(m, n);
  for (int a = 0; a < K; ++a) {
    for (int b = a; b < K; ++b) {
      M.submat(a * d, b * d, a * d + d - 1, b * d + d - 1) =
          arma::mat(design.splineCross(J[a], J[b]), d, d);
    }
    T.rows(a * d, a * d + d - 1) = design.zMatrices[J[a]].t();
    const double rho = getSmoothingParameter(J[a], model.config[J[a]]);
    for (int i = 0; i < d; ++i) M(a * d + i, a * d + i) += 1.0 / rho;
  }
  try {
    potrf(true, M);
  } catch (const std::domain_error&) {
    return NaN;
  }
  M = arma::trimatu(M);
  arma::mat H = T;
  trs(true, true, M, H);
  const arma::vec u = H * centredY;
  const double C = sumSquaresY - arma::dot(u, u);
  arma::mat B = XI.t() - (H * XI).t() * H;
  arma::vec w = B * y;
  B = B * XI;
  try {
    potrf(true, B);
  } catch (const std::domain_error&) {
    return NaN;
  }
  B = arma::trimatu(B);
  trs(true, true, B, w);
  R2 = capAtOne(arma::dot(w, w) / C);
  const arma::mat L = arma::eye(m, m) - H * H.t();
  double logDet = 0.0, sign = 0.0;
  arma::log_det(logDet, sign, L);
  if (sign < 0) return NaN;
  return 0.5 * logDet - (n - 1) / 2.0 * std::log(C) + logBF(p, R2, 1.0 - R2);
}

#endif  // QUILLMOOR_TEST_BUILD

}  // namespace quillmoor
