# Hyper-g/n (a = 4) log Bayes factor against the intercept-only model. The
# native marginal likelihood calls this for small samples (n <= 99), where
# the Laplace approximation in log g is least accurate, once per model; NA
# tells it to fall back to that approximation. The integral over t = log g
# is taken by a fixed trapezoidal rule around the peak of the integrand
# (native, cpp_logBFhypergnRule), accurate to far below 1e-10 relative, so a
# model costs microseconds rather than an adaptive integration.
logBFhypergn <- function(n, p, R2) {
  if (length(n) != 1 || length(p) != 1 || length(R2) != 1 ||
      !is.numeric(n) || !is.numeric(p) || !is.numeric(R2) ||
      anyNA(c(n, p, R2)) || n < 2 || p < 0 || R2 < 0 || R2 >= 1) {
    return(NA_real_)
  }
  if (p == 0) return(0)
  value <- native_log_bf_hypergn_rule(as.double(n), as.double(p), as.double(R2))
  if (is.nan(value)) NA_real_ else value
}
