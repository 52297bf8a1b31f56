# Hyper-g/n (a = 4) log Bayes factor against the intercept-only model, by a
# fixed quadrature over t = log g. The native marginal likelihood calls this
# for small samples (n <= 99), where the Laplace approximation in log g is
# least accurate, once per model; NA tells it to fall back to that
# approximation.
#
# The integrand in t is unimodal, analytic in the strip |Im t| < pi, and its
# tails decay at least like exp(-|t - mode|). For such functions the
# trapezoidal rule on a uniform grid converges geometrically in the inverse
# step: with a step of at most half the peak's width (and at most 0.2) its
# error lies far below 1e-12 relative, and a span of 40 on either side of
# the mode leaves out less than e^-30 of the mass. So one vectorised
# evaluation on a coarse grid finds the peak and one on the fine grid gives
# the integral, instead of an adaptive integration per model.
logBFhypergn <- function(n, p, R2) {
  a <- 4
  if (length(n) != 1 || length(p) != 1 || length(R2) != 1 ||
      anyNA(c(n, p, R2)) || !is.numeric(c(n, p, R2)) ||
      n < 2 || p < 0 || R2 < 0 || R2 >= 1) {
    return(NA_real_)
  }
  if (p == 0) return(0)
  n <- as.double(n)
  p <- as.double(p)
  log_w <- log1p(-R2)
  log_n <- log(n)
  # log(1 + exp(t)) without overflow for large t.
  log1p_exp <- function(t) {
    out <- log1p(exp(-abs(t)))
    pos <- t > 0
    out[pos] <- out[pos] + t[pos]
    out
  }
  log_integrand <- function(t) {
    (n - 1 - p) / 2 * log1p_exp(t) - (n - 1) / 2 * log1p_exp(log_w + t) +
      log((a - 2) / (2 * n)) - a / 2 * log1p_exp(t - log_n) + t
  }
  # The peak lies where g is between e^-46 and e^25 n / (1 - R2).
  coarse_step <- 0.5
  coarse <- seq(-46, log_n - log_w + 25, by = coarse_step)
  values <- log_integrand(coarse)
  top_index <- which.max(values)
  if (length(top_index) != 1 || top_index == 1 || top_index == length(coarse) ||
      !is.finite(values[top_index])) {
    return(NA_real_)
  }
  mode <- coarse[top_index]
  # The width of the peak from the second difference at the coarse maximum.
  curvature <- (values[top_index - 1] - 2 * values[top_index] +
                  values[top_index + 1]) / coarse_step^2
  if (!is.finite(curvature) || curvature >= 0) return(NA_real_)
  step <- min(0.2, 1 / (2 * sqrt(-curvature)))
  half <- ceiling(40 / step)
  values <- log_integrand(mode + step * seq(-half, half))
  top <- max(values)
  # Both ends of the span must be negligible against the peak.
  if (!is.finite(top) || values[1] > top - 30 || values[length(values)] > top - 30) {
    return(NA_real_)
  }
  log(sum(exp(values - top)) * step) + top
}
