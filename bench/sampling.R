# Speed benchmark of posterior sampling: the exact sampler of normal models,
# then the Metropolis-Hastings chain of logistic models (at the end).
#
#   Rscript bench/sampling.R      (from the repository root, after make install)
#
# Normal models:
# Draws per second of sample_posterior() on one additive model (three smooth
# covariates with 3 degrees of freedom and one linear covariate, basis_dim 8:
# 29 coefficients) at n = 1000 and n = 100000. The cross-products of the
# model's columns are formed once, O(n); after that a draw costs one Cholesky
# factorisation of the 28 x 28 precision of the linear and spline
# coefficients and does not depend on n. Timed separately: the one-off
# cross-products, the draws from them (g, sigma^2, coefficients), and the
# whole call, which adds the effect curves and their O(n) grids. The two sample sizes take turns for several
# rounds; the ratio of draws per second is the median of per-round ratios,
# because the speed of a shared machine drifts over a run.

lib <- Sys.getenv("QUILLMOOR_LIB", file.path(getwd(), ".lib"))
if (dir.exists(lib)) .libPaths(c(lib, .libPaths()))
library(quillmoor)

simulate <- function(n, seed = 1) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = rnorm(n), x4 = rnorm(n))
  d$y <- sin(2 * pi * d$x1) + d$x2^2 + 0.3 * d$x3 + 0.2 * d$x4 + rnorm(n, sd = 0.5)
  d
}

elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

sizes <- c(1000, 100000)
samples <- 2000
rounds <- 5
config <- c(x1 = 3, x2 = 3, x3 = 3, x4 = 1)

spaces <- lapply(sizes, function(n) {
  model_space(y ~ x1 + x2 + x3 + x4, simulate(n), degrees = 0:4, basis_dim = 8,
              smooth = c("x1", "x2", "x3"))
})
schedule <- quillmoor:::posterior_schedule(samples, 0, 1)

results <- data.frame()
for (r in seq_len(rounds)) {
  for (k in seq_along(sizes)) {
    space <- spaces[[k]]
    lin <- which(config > 0)
    spl <- which(config > 1)
    t_cp <- elapsed(cp <- quillmoor:::normal_crossprods(space, lin, spl))
    q <- quillmoor:::normal_model_quantities(space, config, cp)
    set.seed(r)
    t_draws <- elapsed(quillmoor:::normal_draws(q, space, samples, cp$y_bar))
    set.seed(r)
    t_total <- elapsed(sample_posterior(space, config, samples = samples))
    results <- rbind(results, data.frame(round = r, n = sizes[k], crossprod = t_cp,
                                         draws = t_draws, total = t_total))
  }
}

cat(sprintf("Exact sampler, model %s, %d coefficients, %d draws, %d rounds\n",
            paste(names(config), config, sep = "=", collapse = " "),
            1 + 4 + 3 * 8, samples, rounds))
cat("(the coefficients: intercept, 4 linear, 3 x 8 spline)\n\n")
for (n in sizes) {
  s <- results[results$n == n, ]
  cat(sprintf(paste0("n = %6d: cross-products %7.1f ms; draws from them %5.2f s = %6.0f draws/s ",
                     "(range %.0f-%.0f); sample_posterior() end to end %5.2f s\n"),
              n, 1000 * median(s$crossprod), median(s$draws), samples / median(s$draws),
              min(samples / s$draws), max(samples / s$draws), median(s$total)))
}
ratio <- with(results, (samples / draws[n == sizes[2]]) / (samples / draws[n == sizes[1]]))
cat(sprintf("\nDraws per second, n = %d over n = %d: median %.2f (per-round %.2f-%.2f)\n",
            sizes[2], sizes[1], median(ratio), min(ratio), max(ratio)))

# ---- The Metropolis-Hastings chain of logistic models -------------------------
# The best logistic model of the README's analysis of MASS::Pima.tr (n = 200)
# and the same model on n = 5000 rows resampled from Pima.tr with a little
# jitter, the response simulated from the linear logistic fit of that model.
# Iterations per second of the chain exclude the one-off set-up (the
# integrated Laplace approximation and the density of z = log g it proposes
# from): a run of `glm_samples` stored draws is timed against a run of 10,
# both without burnin. The effective sample size of z and of the glu
# coefficient is a batch-means estimate from the long run.

# Batch-means effective sample size: N var(x) / (b var(batch means)) with
# floor(sqrt(N)) batches of floor(sqrt(N)) draws.
ess_batch_means <- function(x) {
  n <- length(x)
  b <- floor(sqrt(n))
  a <- floor(n / b)
  means <- colMeans(matrix(x[seq_len(a * b)], b, a))
  min(n, n * stats::var(x) / (b * stats::var(means)))
}

pima_formula <- type ~ npreg + glu + bp + skin + bmi + ped + age
pima_config <- c(npreg = 0, glu = 1, bp = 0, skin = 0, bmi = 3, ped = 1, age = 3)

simulate_pima <- function(n, seed = 2) {
  set.seed(seed)
  pima <- MASS::Pima.tr
  d <- pima[sample.int(nrow(pima), n, replace = TRUE), ]
  num <- setdiff(names(d), "type")
  for (v in num) d[[v]] <- d[[v]] + stats::rnorm(n, sd = 0.05 * stats::sd(pima[[v]]))
  fit <- stats::glm(type ~ glu + bmi + ped + age, data = pima, family = stats::binomial())
  d$type <- factor(ifelse(stats::rbinom(n, 1, stats::predict(fit, d, type = "response")) == 1,
                          "Yes", "No"), levels = c("No", "Yes"))
  d
}

glm_samples <- 4000
glm_sets <- list(`Pima.tr, n = 200` = MASS::Pima.tr, `simulated, n = 5000` = simulate_pima(5000))
cat(sprintf("\nLogistic chain, model %s, %d stored draws, no burnin\n",
            paste(names(pima_config), pima_config, sep = "=", collapse = " "), glm_samples))
for (label in names(glm_sets)) {
  space <- model_space(pima_formula, data = glm_sets[[label]], family = binomial(),
                       degrees = c(0, 1, 3), basis_dim = 6,
                       control = glm_options(verbose = FALSE))
  set.seed(1)
  t_short <- elapsed(sample_posterior(space, pima_config, samples = 10))
  set.seed(1)
  t_long <- elapsed(post <- sample_posterior(space, pima_config, samples = glm_samples))
  per_iteration <- (t_long - t_short) / (glm_samples - 10)
  ess_z <- ess_batch_means(post$draws$z)
  ess_glu <- ess_batch_means(post$draws$coefs[, "glu"])
  chain_time <- per_iteration * glm_samples
  cat(sprintf(paste0("%-20s set-up %5.2f s; %7.0f iterations/s; acceptance %.3f; ",
                     "ESS z %6.0f (%6.0f/s), ESS glu %6.0f (%6.0f/s)\n"),
              label, t_short - 10 * per_iteration, 1 / per_iteration, post$acceptance,
              ess_z, ess_z / chain_time, ess_glu, ess_glu / chain_time))
}
