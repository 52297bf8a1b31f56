# log of the integral over the real line of exp(log_f(t)) for a unimodal
# log_f: the peak is found first and the integrand scaled by it, so nothing
# overflows, and the integral is split around it so that integrate cannot
# miss a narrow peak.
log_integral_around_peak <- function(log_f, interval, rel.tol = 1e-12,
                                     offsets = c(-5, 0, 5)) {
  peak <- stats::optimize(log_f, interval, maximum = TRUE, tol = 1e-12)
  f <- function(t) exp(log_f(t) - peak$objective)
  cuts <- c(-Inf, peak$maximum + offsets, Inf)
  total <- 0
  for (i in seq_len(length(cuts) - 1)) {
    total <- total + stats::integrate(f, cuts[i], cuts[i + 1], rel.tol = rel.tol,
                                      subdivisions = 1000L)$value
  }
  log(total) + peak$objective
}
