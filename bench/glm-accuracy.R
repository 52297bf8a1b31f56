# Accuracy of the generalised models' marginal likelihood with the default
# glm_options() against the tests' brute force (helper-glm-brute.R:
# importance sampling over the coefficients at each z with a t proposal at
# the mode, the trapezoid rule in z), on a table of data sets.
#
#   Rscript bench/glm-accuracy.R        # after make install; about an hour
#   QUILLMOOR_BENCH_SETS=2 QUILLMOOR_BENCH_HARD=0 Rscript bench/glm-accuracy.R
#   QUILLMOOR_BENCH_HARD=c Rscript bench/glm-accuracy.R   # (a) and (c), not (b)
#
# (a) per link (logit, probit, cloglog, Poisson) and n = 50, 100, 200:
#     QUILLMOOR_BENCH_SETS data sets (default 8) of a smooth effect of x1 and
#     a linear one of x2; two models (a spline term of x1 with x2 linear,
#     and both linear); the largest absolute error and the mean error of
#     the default, of the default without the quadrature over the
#     coefficients (coefficient_quadrature = FALSE: the corrected Laplace
#     value everywhere), of the default without the higher-order correction
#     and of glm_options(information = "expected") (the IWLS information and
#     the canonical-link correction).
# (b) unless QUILLMOOR_BENCH_HARD=0: for logit and Poisson at n = 50, probit
#     at n = 50 and 100 and cloglog at n = 50, 100 and 200, the three data sets of seeds 1-60 whose correction of the spline
#     model is largest, each against the brute force with 60000 draws under
#     three seeds of its sample (the mean, and the spread as its precision);
#     and (c) for cloglog at n = 50 the spline model of all 60 seeds: how
#     many miss 0.04, by default, without the quadrature over the
#     coefficients, without the correction, and with integration = "full".
script_path <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) normalizePath(sub("^--file=", "", arg[1L])) else
    normalizePath("bench/glm-accuracy.R", mustWork = FALSE)
}
root <- dirname(dirname(script_path()))
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(root, ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))
for (helper in c("helper-test-build.R", "helper-glm-native.R", "helper-glm-brute.R")) {
  source(file.path(root, "tests", "testthat", helper))
}
sets <- as.integer(Sys.getenv("QUILLMOOR_BENCH_SETS", "8"))
hard_env <- Sys.getenv("QUILLMOOR_BENCH_HARD", "1")
hard <- hard_env == "1"
run_c <- hard_env %in% c("1", "c")

accuracy_case <- function(link, n, seed) {
  set.seed(seed)
  x1 <- runif(n, -1, 1)
  x2 <- rnorm(n)
  family <- if (link == "poisson") poisson() else binomial(link)
  eta <- 0.3 * cos(2 * x1) + 0.6 * x1 - 0.5 * x2
  y <- if (link == "poisson") rpois(n, exp(0.5 + eta)) else rbinom(n, 1, family$linkinv(eta))
  Z <- list(cbind(cos(pi * x1), sin(pi * x1), cos(2 * pi * x1)), NULL)
  list(data = glm_native_data(y, cbind(x1, x2), family, Z = Z, d = 3), family = family,
       events = sum(y))
}
default <- unclass(glm_options(verbose = FALSE))
expansion <- unclass(glm_options(verbose = FALSE, coefficient_quadrature = FALSE))
full <- unclass(glm_options(verbose = FALSE, integration = "full"))
uncorrected <- unclass(glm_options(verbose = FALSE, higher_order_correction = FALSE))
expected <- unclass(glm_options(verbose = FALSE, information = "expected"))

rows <- list()
for (link in c("logit", "probit", "cloglog", "poisson")) {
  for (n in c(50, 100, 200)) {
    for (s in seq_len(sets)) {
      cs <- accuracy_case(link, n, 100 * n + s)
      for (config in list(c(3, 1), c(1, 1))) {
        truth <- brute_log_marg_is(cs$data, cs$family, config)
        rows[[length(rows) + 1]] <- data.frame(
          link = link, n = n, model = if (config[1] > 1) "spline" else "linear",
          default = glm_lml(config, cs$data, default) - truth,
          expansion = glm_lml(config, cs$data, expansion) - truth,
          uncorrected = glm_lml(config, cs$data, uncorrected) - truth,
          expected = glm_lml(config, cs$data, expected) - truth)
      }
    }
  }
}
table <- do.call(rbind, rows)
summary <- aggregate(cbind(max_default = abs(default), max_expansion = abs(expansion),
                           max_uncorrected = abs(uncorrected),
                           max_expected = abs(expected)) ~ link + n, table, max)
means <- aggregate(cbind(mean_default = default, mean_expansion = expansion,
                         mean_uncorrected = uncorrected,
                         mean_expected = expected) ~ link + n, table, mean)
cat("(a) errors in log units,", sets, "data sets x 2 models per row\n")
both <- merge(summary, means)
print(both[order(both$link, both$n), ], digits = 3, row.names = FALSE)

if (hard) {
  cat("\n(b) the data sets of largest correction among seeds 1-60 (spline model)\n")
  hard_cases <- list(c("logit", 50), c("probit", 50), c("probit", 100), c("cloglog", 50),
                     c("cloglog", 100), c("cloglog", 200), c("poisson", 50))
  for (hard_case in hard_cases) {
    link <- hard_case[1]
    n <- as.numeric(hard_case[2])
    correction <- vapply(1:60, function(seed) {
      cs <- accuracy_case(link, n, seed)
      glm_lml(c(3, 1), cs$data, default) - glm_lml(c(3, 1), cs$data, uncorrected)
    }, numeric(1))
    for (seed in order(-correction)[1:3]) {
      cs <- accuracy_case(link, n, seed)
      truth <- vapply(11:13, function(s) {
        brute_log_marg_is(cs$data, cs$family, c(3, 1), n_draws = 60000, seed = s)
      }, numeric(1))
      cat(sprintf("%-8s n = %3d seed %2d, %3d events: correction %.3f, error %+.4f, uncorrected %+.4f (brute force spread %.4f)\n",
                  link, n, seed, cs$events, correction[seed],
                  glm_lml(c(3, 1), cs$data, default) - mean(truth),
                  glm_lml(c(3, 1), cs$data, uncorrected) - mean(truth), diff(range(truth))))
    }
  }
}

if (run_c) {
  cat("\n(c) cloglog, n = 50, the spline model of seeds 1-60\n")
  errors <- t(vapply(1:60, function(seed) {
    cs <- accuracy_case("cloglog", 50, seed)
    truth <- brute_log_marg_is(cs$data, cs$family, c(3, 1))
    c(default = glm_lml(c(3, 1), cs$data, default),
      expansion = glm_lml(c(3, 1), cs$data, expansion),
      uncorrected = glm_lml(c(3, 1), cs$data, uncorrected),
      full = glm_lml(c(3, 1), cs$data, full)) - truth
  }, numeric(4)))
  for (column in colnames(errors)) {
    e <- errors[, column]
    cat(sprintf("%-11s beyond 0.04: %2d of 60 (%d above, %d below); median absolute error %.4f, largest %.3f\n",
                column, sum(abs(e) > 0.04), sum(e > 0.04), sum(e < -0.04), median(abs(e)),
                max(abs(e))))
  }
}
