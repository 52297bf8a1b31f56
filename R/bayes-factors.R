# Hyper-g/n (a = 4) log Bayes factor against the intercept-only model, by
# numerical integration over t = log g. The native marginal likelihood calls
# this for small samples (n <= 99), where the Laplace approximation in log g
# is least accurate; NA tells it to fall back to that approximation.
logBFhypergn <- function(n, p, R2) {
  a <- 4
  if (length(n) != 1 || length(p) != 1 || length(R2) != 1 ||
      anyNA(c(n, p, R2)) || n < 2 || p < 0 || R2 < 0 || R2 > 1) {
    return(NA_real_)
  }
  if (p == 0) return(0)
  # log(1 + exp(t)) without overflow for large t.
  log1p_exp <- function(t) ifelse(t > 0, t + log1p(exp(-t)), log1p(exp(t)))
  log_integrand <- function(t) {
    (n - 1 - p) / 2 * log1p_exp(t) - (n - 1) / 2 * log1p_exp(log1p(-R2) + t) +
      log((a - 2) / (2 * n)) - a / 2 * log1p_exp(t - log(n)) + t
  }
  # The integrand in t is unimodal; find its top first and scale by it so
  # that nothing overflows. Its tails decay at least like exp(-|t|), so
  # 60 units on either side of the mode hold all but e^-50 of the mass.
  opt <- tryCatch(stats::optimize(log_integrand, c(-60, 80), maximum = TRUE,
                                  tol = 1e-10), error = function(e) NULL)
  if (is.null(opt) || !is.finite(opt$objective)) return(NA_real_)
  top <- opt$objective
  mode <- opt$maximum
  scaled <- function(t) exp(log_integrand(t) - top)
  pieces <- mode + c(-60, -10, 0, 10, 60)
  total <- 0
  for (i in seq_len(length(pieces) - 1)) {
    part <- tryCatch(stats::integrate(scaled, pieces[i], pieces[i + 1],
                                      rel.tol = 1e-11, subdivisions = 1000L),
                     error = function(e) NULL)
    if (is.null(part)) return(NA_real_)
    total <- total + part$value
  }
  if (!is.finite(total) || total <= 0) return(NA_real_)
  log(total) + top
}
