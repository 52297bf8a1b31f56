# The columns a chain's inclusion probabilities share with those of an
# exhaustive search, as a plain data frame.
plain_inclusion <- function(x) {
  data.frame(covariate = x$covariate, included = x$included, smooth = x$smooth,
             stringsAsFactors = FALSE)
}

# Rao-Blackwellised Gibbs sampler over exact marginal likelihoods under the
# uniform model prior: each sweep draws every covariate from its conditional
# given the others and records that probability. Returns the mean of the
# recorded probabilities after burn-in with a batch-means standard error, and
# the state after each sweep.
gibbs_reference <- function(space, sweeps, burn) {
  p <- length(space$covariates)
  gamma <- numeric(p)
  lml <- log_marg_lik(space, gamma)
  prob <- matrix(NA_real_, sweeps, p)
  states <- character(sweeps)
  for (s in seq_len(sweeps)) {
    for (j in seq_len(p)) {
      other <- gamma
      other[j] <- 1 - gamma[j]
      l_other <- log_marg_lik(space, other)
      l_in <- if (gamma[j] == 1) lml else l_other
      l_out <- if (gamma[j] == 1) l_other else lml
      pj <- if (is.na(l_in)) 0 else stats::plogis(l_in - l_out)
      prob[s, j] <- pj
      new <- as.numeric(stats::runif(1) < pj)
      if (new != gamma[j]) {
        gamma[j] <- new
        lml <- l_other
      }
    }
    states[s] <- paste(gamma, collapse = "-")
  }
  kept <- prob[-seq_len(burn), , drop = FALSE]
  b <- floor(sqrt(nrow(kept)))
  nb <- nrow(kept) %/% b
  means <- vapply(seq_len(nb), function(m) colMeans(kept[(m - 1) * b + seq_len(b), , drop = FALSE]),
                  numeric(p))
  list(est = colMeans(kept), se = apply(means, 1, stats::sd) / sqrt(nb),
       states = states[-seq_len(burn)])
}
