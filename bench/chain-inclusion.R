# Inclusion probabilities of a chain in a space far larger than its cache:
# p = 100 linear covariates, n = 500, eight true effects, uniform model prior,
# hyper-g (a = 4). The chain's visit frequencies and Rao-Blackwellised
# estimates, each with its batch-means Monte Carlo standard error, and the
# estimate renormalised over the cache, beside a Rao-Blackwellised Gibbs
# sampler over the same exact marginal likelihoods (log_marg_lik()), whose
# states also check the estimated share of the posterior held by the cache.
# Then the
# cost per chain iteration of this build against another (QUILLMOOR_BASE_LIB,
# e.g. a build of main), in alternating rounds.
#
#   Rscript bench/chain-inclusion.R
#
# Settings from the environment: QUILLMOOR_LIB (default .lib),
# QUILLMOOR_BASE_LIB (no comparison without it), CHAIN_ITER (1e5),
# GIBBS_SWEEPS (1500), ROUNDS (3), TIMING_ONLY (set: the cost per iteration
# alone).

lib <- Sys.getenv("QUILLMOOR_LIB", file.path(getwd(), ".lib"))
base_lib <- Sys.getenv("QUILLMOOR_BASE_LIB", "")
chain_iter <- as.numeric(Sys.getenv("CHAIN_ITER", "1e5"))
sweeps <- as.integer(Sys.getenv("GIBBS_SWEEPS", "1500"))
rounds <- as.integer(Sys.getenv("ROUNDS", "3"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))
source(file.path("tests", "testthat", "helper-inclusion.R"))

simulate <- function() {
  set.seed(2027)
  n <- 500
  p <- 100
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, sprintf("x%03d", seq_len(p))))
  beta <- c(0.5, -0.4, 0.3, 0.3, -0.25, 0.2, 0.15, 0.15, rep(0, p - 8))
  d <- data.frame(x)
  d$y <- drop(x %*% beta) + rnorm(n, sd = 2)
  d
}
d <- simulate()
space <- model_space(y ~ ., d, degrees = 0:1, g_prior = "hyper-g")
p <- length(space$covariates)
truth <- seq_len(p) <= 8

timing_only <- nzchar(Sys.getenv("TIMING_ONLY"))
if (!timing_only) {
  # ---- The chain -----------------------------------------------------------------
  set.seed(1)
  t_chain <- system.time(chain <- search_stochastic(space, model_prior = "uniform",
                                                    chain_length = chain_iter,
                                                    progress = FALSE))[["elapsed"]]
  visits <- inclusion_probs(chain, "visits")
  rb <- inclusion_probs(chain, "rao_blackwell")
  cache <- inclusion_probs(chain, "cache")
  default <- inclusion_probs(chain)

  # ---- Rao-Blackwellised Gibbs reference -----------------------------------------
  # The tests' reference (tests/testthat/helper-inclusion.R): each sweep
  # updates every covariate from its exact conditional given the others and
  # records that conditional probability.
  set.seed(2)
  t_gibbs <- system.time(ref <- gibbs_reference(space, sweeps, burn = 100))[["elapsed"]]

  cat(sprintf("p = %d, n = %d, chain of %s iterations: %.1f s; %s models cached; cache full: %s\n",
              p, nrow(d), format(chain_iter, big.mark = ","), t_chain,
              format(attr(chain, "numCached"), big.mark = ","), attr(chain, "cacheFull")))
  cat(sprintf(paste0("cached models' share of the visits: %.3f; estimated share of the ",
                     "posterior (cacheShare): %.4f; revisits in the second half: %.3f\n"),
              attr(chain, "chainInclusion")$visit_share, attr(chain, "cacheShare"),
              attr(default, "revisit_share")))
  cat(sprintf("default estimate: %s\n", attr(default, "estimate")))
  cat(sprintf("Gibbs reference: %d sweeps (100 burn-in), %.0f s\n", sweeps, t_gibbs))
  cached <- apply(attr(chain, "cache")$configs, 1, paste, collapse = "-")
  cat(sprintf("share of the Gibbs states that the chain cached: %.4f\n",
              mean(ref$states %in% cached)))

  summarise <- function(est, se, label) {
    err <- est - ref$est
    z <- err / sqrt(se^2 + ref$se^2)
    data.frame(estimate = label,
               true_mean = mean(est[truth]), null_mean = mean(est[!truth]),
               mean_mcse = mean(se), max_abs_err = max(abs(err)),
               rms_err = sqrt(mean(err^2)),
               within_2se = mean(abs(z) <= 2), check.names = FALSE)
  }
  tab <- rbind(
    summarise(visits$included, visits$mcse, "visits"),
    summarise(rb$included, rb$mcse, "rao_blackwell"),
    summarise(cache$included, rep(NA_real_, p), "cache"),
    data.frame(estimate = "Gibbs reference", true_mean = mean(ref$est[truth]),
               null_mean = mean(ref$est[!truth]), mean_mcse = mean(ref$se),
               max_abs_err = NA, rms_err = NA, within_2se = NA))
  print(tab, digits = 3, row.names = FALSE)
  cat("\nThe eight true effects and the first four null covariates:\n")
  show <- c(1:8, 9:12)
  print(data.frame(covariate = space$covariates[show],
                   visits = visits$included[show], visits_mcse = visits$mcse[show],
                   rb = rb$included[show], rb_mcse = rb$mcse[show],
                   cache = cache$included[show],
                   gibbs = ref$est[show], gibbs_se = ref$se[show]),
        digits = 3, row.names = FALSE)

}

# ---- Cost per iteration --------------------------------------------------------
# The chain above, and a chain over 2^10 linear models that the cache holds
# (look-ups only, where any cost of the counting shows most), timed in a
# fresh process per build and round.
timing_script <- tempfile(fileext = ".R")
writeLines(c(
  "args <- commandArgs(TRUE); .libPaths(c(args[1], .libPaths()))",
  "suppressPackageStartupMessages(library(quillmoor))",
  "d <- readRDS(args[2]); iter <- as.numeric(args[3])",
  "space <- model_space(y ~ ., d, degrees = 0:1, g_prior = 'hyper-g')",
  "small <- model_space(y ~ ., d[c(1:10, 101)], degrees = 0:1, g_prior = 'hyper-g')",
  "set.seed(1); a <- system.time(search_stochastic(space, model_prior = 'uniform', chain_length = iter, progress = FALSE))[['elapsed']]",
  "set.seed(1); b <- system.time(search_stochastic(small, model_prior = 'uniform', chain_length = 1e6, n_cache = 2000, progress = FALSE))[['elapsed']]",
  "cat(a / iter * 1e6, b / 1e6 * 1e6, '\\n')"), timing_script)
data_file <- tempfile(fileext = ".rds")
saveRDS(d, data_file)
time_build <- function(which) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", timing_script, which, data_file, chain_iter), stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}
if (nzchar(base_lib)) {
  times <- list(this = NULL, base = NULL)
  for (r in seq_len(rounds)) {
    times$base <- rbind(times$base, time_build(base_lib))
    times$this <- rbind(times$this, time_build(lib))
  }
  med <- function(m) apply(m, 2, stats::median)
  cost <- rbind(base = med(times$base), this = med(times$this))
  colnames(cost) <- c("p = 100 chain, us/iter", "p = 10 cached chain, us/iter")
  cat("\nCost per iteration, median of", rounds, "alternating rounds:\n")
  print(round(cost, 3))
  cat("ratio this/base:", format(round(cost["this", ] / cost["base", ], 3)), "\n")
}
