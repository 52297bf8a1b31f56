# Cost of one normal-model log Bayes factor: hyper-g through its closed form
# (2F1, the classic path; hyper-g/n's classic path at n <= 99 calls R once
# per value) against the default "integral" method of both
# priors (hyper-g/n by the quadrature in log g; hyper-g by its 2F1 series
# where that is short, the same quadrature otherwise) and the Laplace option,
# over n. Each figure is the median over rounds of the time per call, with
# 2e4 values of R2 uniform on (0.01, 0.99) per call of the vectorised entry
# point, so the .Call overhead is spread thin. Then one exhaustive search of
# a normal space at n = 60 under each prior, the whole evaluation per model.
#   Rscript bench/bayes-factor.R   (after make install)
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(getwd(), ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))

bf <- function(n, p, R2, prior, method) {
  .Call("cpp_logBayesFactor", n, p, R2, prior, method, PACKAGE = "quillmoor")
}
set.seed(1)
R2 <- stats::runif(2e4, 0.01, 0.99)
rounds <- 7
per_call <- function(f) {
  times <- replicate(rounds, system.time(f())[["elapsed"]])
  stats::median(times) / length(R2) * 1e6
}
rows <- list()
for (n in c(60, 500, 1e4, 1e6)) {
  for (p in c(2, 8, 16)) {
    classic <- function(prior) {
      if (n > 1e4) return(NA)
      per_call(function() utils::capture.output(suppressWarnings(
        bf(n, p, R2, prior, "classic"))))
    }
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, p = p,
      hyperg_2F1 = classic("hyper-g"),
      hypergn_classic = if (n <= 99) classic("hyper-g/n") else NA,
      hyperg_integral = per_call(function() bf(n, p, R2, "hyper-g", "integral")),
      hypergn_integral = per_call(function() bf(n, p, R2, "hyper-g/n", "integral")),
      hypergn_laplace = per_call(function() bf(n, p, R2, "hyper-g/n", "laplace")))
  }
}
tab <- do.call(rbind, rows)
tab$ratio_hypergn_to_2F1 <- tab$hypergn_integral / tab$hyperg_2F1
cat("microseconds per Bayes factor (median of", rounds, "rounds)\n")
print(format(tab, digits = 3), row.names = FALSE)

# Whole searches: 4 covariates with degrees 0:3 (256 models), n = 60.
set.seed(2)
n <- 60
d <- data.frame(x1 = stats::runif(n), x2 = stats::runif(n), x3 = stats::runif(n),
                x4 = stats::runif(n))
d$y <- sin(2 * pi * d$x1) + d$x2 + stats::rnorm(n, sd = 0.5)
search_time <- function(prior) {
  space <- model_space(y ~ x1 + x2 + x3 + x4, d, degrees = 0:3, basis_dim = 6,
                       g_prior = prior)
  stats::median(replicate(rounds, system.time(for (i in 1:20) {
    utils::capture.output(m <- search_exhaustive(space))
  })[["elapsed"]])) / 20 / 256 * 1e6
}
tg <- search_time("hyper-g")
tgn <- search_time("hyper-g/n")
cat(sprintf(paste0("exhaustive search, n = 60, 256 models: hyper-g %.1f us per model, ",
                   "hyper-g/n %.1f us per model, ratio %.2f\n"), tg, tgn, tgn / tg))
