# Cost of generalised models with the options a user gets by default
# (glm_options(): observed information, higher-order correction, the
# profile integration of z, no screening), against a loop of stats::glm.fit over the same
# model matrices, on one core. Rounds interleave the two so that a machine
# shared with other work slows them alike; each figure is the median over
# rounds.
#
#   Rscript bench/glm-speed.R           # after make install
#   QUILLMOOR_BENCH_ROUNDS=5 QUILLMOOR_BENCH_CHAIN=20000 Rscript bench/glm-speed.R
#
# (a) every model of six linear covariates (64 models), logit and Poisson,
#     n = 500, 5000 and 50000: seconds per model of search_exhaustive(), the
#     same per glm.fit of the model's matrix, their ratio, and the z values
#     and IWLS iterations per model; then the same search with
#     glm_options(integration = "full") (the exact z density at every node
#     of the Gauss-Hermite rule), the reference of the default.
# (b) n = 1e6, five linear covariates, logistic: log_marg_lik() of the full
#     model against one glm.fit of its matrix.
# (c) the additive logistic space of four covariates, degrees 0:4 (625
#     models, the default basis), n = 500: seconds for search_exhaustive(),
#     by default and (one round) with integration = "full".
# (d) a chain of QUILLMOOR_BENCH_CHAIN iterations (default 20000) over nine
#     covariates, degrees c(0, 1, 3), basis_dim = 6, n = 700, logistic:
#     seconds, models visited.
# (e) per link (logit, probit, cloglog, Poisson), the space of (a) at
#     n = 500 and 5000, one search each: z values per model and IWLS
#     iterations per z value.
lib <- Sys.getenv("QUILLMOOR_LIB", file.path(getwd(), ".lib"))
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillmoor))
rounds <- as.integer(Sys.getenv("QUILLMOOR_BENCH_ROUNDS", "3"))
chain_length <- as.integer(Sys.getenv("QUILLMOOR_BENCH_CHAIN", "20000"))
elapsed <- function(expr) system.time(expr)[["elapsed"]]

linear_data <- function(n, p, family, seed = 1) {
  set.seed(seed)
  X <- matrix(stats::rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  beta <- rep(c(0.5, -0.3, 0, 0.2, 0, 0.1), length.out = p)
  eta <- 0.2 + drop(X %*% beta)
  y <- if (family$family == "poisson") stats::rpois(n, exp(eta)) else
    stats::rbinom(n, 1, family$linkinv(eta))
  data.frame(y = y, X)
}

# The search over every model, and glm.fit over the same model matrices.
per_model <- function(d, family, control = glm_options(verbose = FALSE)) {
  covs <- setdiff(names(d), "y")
  space <- model_space(stats::reformulate(covs, "y"), d, family = family, degrees = 0:1,
                       control = control)
  t_search <- elapsed(models <- search_exhaustive(space, progress = FALSE))
  configs <- as.matrix(models[covs])
  configs <- configs[rowSums(configs) > 0, , drop = FALSE]
  X <- cbind(1, as.matrix(d[covs]))
  t_fit <- elapsed(for (r in seq_len(nrow(configs))) {
    stats::glm.fit(X[, c(TRUE, configs[r, ] > 0), drop = FALSE], d$y, family = family)
  })
  diag <- attr(models, "diagnostics")
  used <- diag$nZValues > 0
  c(model = t_search / nrow(configs), glm_fit = t_fit / nrow(configs),
    z = mean(diag$nZValues[used]),
    iwls = sum(diag$nIwlsIterations[used]) / sum(diag$nZValues[used]))
}

median_rows <- function(rows) apply(do.call(rbind, rows), 2, stats::median)

cat("(a) six linear covariates, 64 models, one core, median of", rounds, "rounds\n")
for (fam in list(stats::binomial(), stats::poisson())) {
  for (n in c(500, 5000, 50000)) {
    d <- linear_data(n, 6, fam)
    default <- list()
    full <- list()
    for (r in seq_len(rounds)) {
      default[[r]] <- per_model(d, fam)
      full[[r]] <- per_model(d, fam, glm_options(verbose = FALSE, integration = "full"))
    }
    a <- median_rows(default)
    b <- median_rows(full)
    cat(sprintf(paste0("  %-8s n = %6d: %.2f ms per model, glm.fit %.2f ms, ratio %.2f",
                       " (%.1f z values, %.2f IWLS iterations each);",
                       " full integration %.2f ms, ratio %.2f\n"),
                fam$family, n, 1e3 * a[["model"]], 1e3 * a[["glm_fit"]],
                a[["model"]] / a[["glm_fit"]], a[["z"]], a[["iwls"]], 1e3 * b[["model"]],
                b[["model"]] / b[["glm_fit"]]))
  }
}

cat("(b) n = 1e6, five linear covariates, logistic, the full model\n")
d <- linear_data(1e6, 5, stats::binomial())
space <- model_space(y ~ ., d, family = stats::binomial(), degrees = 0:1,
                     control = glm_options(verbose = FALSE))
X <- cbind(1, as.matrix(d[paste0("x", 1:5)]))
big <- list()
for (r in seq_len(rounds)) {
  big[[r]] <- c(model = elapsed(log_marg_lik(space, rep(1, 5))),
                glm_fit = elapsed(stats::glm.fit(X, d$y, family = stats::binomial())))
}
b <- median_rows(big)
cat(sprintf("  %.2f s for the model, glm.fit %.2f s, ratio %.2f\n", b[["model"]],
            b[["glm_fit"]], b[["model"]] / b[["glm_fit"]]))
rm(d, space, X)

cat("(c) 625-model additive logistic space, n = 500, default basis\n")
set.seed(1)
n <- 500
U <- matrix(stats::runif(n * 4), n, 4, dimnames = list(NULL, paste0("x", 1:4)))
eta <- -0.3 + sin(2 * pi * U[, 1]) + 1.5 * U[, 2] - U[, 3]^2
d <- data.frame(y = stats::rbinom(n, 1, stats::plogis(eta)), U)
space <- model_space(y ~ x1 + x2 + x3 + x4, d, family = stats::binomial(),
                     control = glm_options(verbose = FALSE))
add <- vapply(seq_len(rounds), function(r) elapsed(suppressWarnings(
  search_exhaustive(space, progress = FALSE))), numeric(1))
full_space <- model_space(y ~ x1 + x2 + x3 + x4, d, family = stats::binomial(),
                          control = glm_options(verbose = FALSE, integration = "full"))
add_full <- elapsed(suppressWarnings(search_exhaustive(full_space, progress = FALSE)))
cat(sprintf("  %.2f s (rounds %s); full integration %.2f s\n", stats::median(add),
            paste(round(add, 2), collapse = ", "), add_full))

cat("(d) chain of", chain_length, "iterations, nine covariates, degrees c(0, 1, 3),",
    "basis_dim 6, n = 700, logistic\n")
set.seed(2)
n <- 700
U <- matrix(stats::runif(n * 9), n, 9, dimnames = list(NULL, paste0("x", 1:9)))
eta <- -0.4 + sin(3 * U[, 1]) + U[, 2] - 0.8 * U[, 3] + 0.5 * (U[, 4] > 0.5)
d <- data.frame(y = stats::rbinom(n, 1, stats::plogis(eta)), U)
space <- model_space(stats::reformulate(paste0("x", 1:9), "y"), d, family = stats::binomial(),
                     degrees = c(0, 1, 3), basis_dim = 6, control = glm_options(verbose = FALSE))
t_chain <- elapsed(chain <- suppressWarnings(search_stochastic(
  space, chain_length = chain_length, progress = FALSE)))
cat(sprintf("  %.1f s, %d models in the table\n", t_chain, nrow(chain)))

cat("(e) IWLS iterations per z value by link, six linear covariates, 64 models\n")
links <- list(logit = stats::binomial(), probit = stats::binomial("probit"),
              cloglog = stats::binomial("cloglog"), poisson = stats::poisson())
for (name in names(links)) {
  for (n in c(500, 5000)) {
    fam <- links[[name]]
    d <- linear_data(n, 6, fam)
    space <- model_space(y ~ ., d, family = fam, degrees = 0:1,
                         control = glm_options(verbose = FALSE))
    diag <- attr(search_exhaustive(space, progress = FALSE), "diagnostics")
    used <- diag$nZValues > 0
    cat(sprintf("  %-8s n = %5d: %.2f z values per model, %.2f IWLS iterations per z value\n",
                name, n, mean(diag$nZValues[used]),
                sum(diag$nIwlsIterations[used]) / sum(diag$nZValues[used])))
  }
}
