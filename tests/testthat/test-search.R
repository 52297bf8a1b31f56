# Exhaustive and stochastic searches of normal model spaces.

quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

search_data <- function(n = 50, seed = 31) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = rbinom(n, 1, 0.5))
  d$y <- 0.6 * sin(2 * pi * d$x1) + 0.3 * d$x2 + rnorm(n, sd = 0.8)
  d
}

search_space <- function(...) {
  model_space(y ~ x1 + x2 + x3, search_data(), degrees = 0:3, basis_dim = 5, ...)
}

# Log prior of a configuration under each model prior, written from their
# definitions: "dependent" makes the number of included covariates uniform,
# "dep.linear" in addition the number of smooth ones among the included
# covariates that may be smooth.
oracle_log_prior <- function(config, continuous, degrees, type) {
  n_covs <- length(config)
  n_included <- length(degrees) - 1
  n_smooth <- length(degrees) - 2
  inc <- config > 0
  k <- sum(inc)
  kc <- sum(inc & continuous)
  s <- sum(inc & continuous & config > 1)
  switch(type,
         exponential = -2 * sum(config),
         independent = sum(ifelse(continuous & inc, log(0.5 / n_included), -log(2))),
         dependent = -lchoose(n_covs, k) - log1p(n_covs) - kc * log(n_included),
         dep.linear = -lchoose(n_covs, k) - log1p(n_covs) - lchoose(kc, s) - log1p(kc) -
           s * log(n_smooth))
}

config_key <- function(models, covariates) {
  apply(as.matrix(models[covariates]), 1, paste, collapse = "-")
}

test_that("exhaustive search: every model once, priors, posterior summing to 1", {
  space <- search_space()
  covs <- space$covariates
  for (prior in c("dependent", "dep.linear", "independent", "exponential")) {
    models <- quiet(search_exhaustive(space, model_prior = prior))
    expect_s3_class(models, "quillmoor_models")
    expect_named(models, c(covs, "logMargLik", "logPrior", "post", "R2"))
    expect_identical(nrow(models), 32L)
    expect_false(anyDuplicated(config_key(models, covs)) > 0)
    expect_equal(sum(models$post), 1, tolerance = 1e-12)
    expect_false(is.unsorted(rev(models$post)))
    want <- apply(as.matrix(models[covs]), 1, oracle_log_prior,
                  continuous = space$data$continuous, degrees = space$degrees, type = prior)
    expect_equal(models$logPrior, want, tolerance = 1e-12, info = prior)
    lnc <- attr(models, "logNormConst")
    expect_equal(models$post, exp(models$logMargLik + models$logPrior - lnc),
                 tolerance = 1e-12)
    expect_identical(attr(models, "covariates"), covs)
  }
})

test_that("the table's log marginal likelihoods are those of log_marg_lik", {
  space <- search_space(g_prior = "hyper-g")
  models <- quiet(search_exhaustive(space))
  for (i in c(1, 7, 20, 32)) {
    config <- unlist(models[i, space$covariates])
    expect_equal(models$logMargLik[i], log_marg_lik(space, config), tolerance = 1e-12)
  }
  null_row <- which(rowSums(models[space$covariates]) == 0)
  expect_equal(models$R2[null_row], 0)
})

test_that("given configurations: posterior over those models only", {
  space <- search_space()
  all <- quiet(search_exhaustive(space))
  some <- all[c(3, 10, 17, 30), ]
  given <- some[c("x3", "x1", "x2")]
  sub <- quiet(search_exhaustive(space, models = given))
  expect_identical(nrow(sub), 4L)
  key_all <- config_key(some, space$covariates)
  key_sub <- config_key(sub, space$covariates)
  lp <- some$logMargLik + some$logPrior
  want <- exp(lp - log(sum(exp(lp))))
  expect_equal(sub$post[match(key_all, key_sub)], want, tolerance = 1e-12)
  expect_equal(sum(sub$post), 1, tolerance = 1e-12)
})

test_that("exhaustive search on a cluster equals a single run", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  space <- search_space()
  single <- quiet(search_exhaustive(space))
  split <- quiet(search_exhaustive(space, cluster = 2))
  expect_identical(config_key(split, space$covariates), config_key(single, space$covariates))
  for (k in c("logMargLik", "logPrior", "R2")) expect_identical(split[[k]], single[[k]])
  expect_equal(split$post, single$post, tolerance = 1e-13)
  expect_equal(attr(split, "logNormConst"), attr(single, "logNormConst"), tolerance = 1e-14)
})

test_that("exhaustive search: argument errors", {
  space <- search_space()
  expect_error(search_exhaustive(space, model_prior = "flat"),
               "`model_prior` must be one of")
  expect_error(search_exhaustive(space, models = matrix(c(1, 5, 0), 1)),
               "`models` has 5 in column 'x2'")
  expect_error(search_exhaustive(space, models = matrix(c(1, 1, 2), 1)),
               "`models` has 2 in column 'x3'")
  expect_error(search_exhaustive(space, models = matrix(0, 1, 2)),
               "`models` has 2 columns but the space has 3")
  expect_error(search_exhaustive(space, models = matrix(1.5, 1, 3)),
               "`models` must hold whole degrees")
  gapped <- model_space(y ~ x1 + x2 + x3, search_data(), degrees = c(0, 1, 2, 4), basis_dim = 5)
  expect_error(search_exhaustive(gapped, models = matrix(c(3L, 1L, 0L), 1)),
               "`models` has 3 in column 'x1'")
  expect_error(search_exhaustive(gapped, models = matrix(c(-1L, 1L, 0L), 1)),
               "`models` has -1 in column 'x1'")
  expect_error(search_exhaustive(space, cluster = 0), "`cluster` must be a single whole number >= 1, not 0")
  lin <- model_space(y ~ x1 + x2, search_data(), degrees = 0:1, basis_dim = 5)
  expect_error(search_exhaustive(lin, model_prior = "dep.linear"),
               "`model_prior` cannot be \"dep.linear\" for a grid")
  set.seed(1)
  wide <- as.data.frame(matrix(runif(30 * 18), 30))
  wide$y <- rnorm(30)
  big <- model_space(y ~ ., wide, degrees = 0:4, basis_dim = 4)
  expect_error(search_exhaustive(big), "`space` has 3,814,697,265,625 models, more than")
})

test_that("the chain is reproducible under set.seed", {
  space <- search_space()
  set.seed(42)
  first <- quiet(search_stochastic(space, chain_length = 300, n_cache = 20))
  set.seed(42)
  second <- quiet(search_stochastic(space, chain_length = 300, n_cache = 20))
  expect_identical(first, second)
  expect_lte(attr(first, "numVisited"), 20L)
})

test_that("a long chain with a cache larger than the space recovers the exhaustive result", {
  space <- search_space()
  covs <- space$covariates
  exact <- quiet(search_exhaustive(space))
  set.seed(7)
  chain <- quiet(search_stochastic(space, chain_length = 4000, n_cache = 100,
                                   n_models = 100))
  expect_named(chain, c(covs, "logMargLik", "logPrior", "post", "hits"))
  expect_identical(attr(chain, "numVisited"), 32L)
  expect_identical(nrow(chain), 32L)
  expect_identical(sum(chain$hits), 4000L)
  at <- match(config_key(exact, covs), config_key(chain, covs))
  expect_false(anyNA(at))
  expect_equal(chain$post[at], exact$post, tolerance = 1e-10)
  expect_equal(chain$logMargLik[at], exact$logMargLik, tolerance = 1e-12)
  expect_equal(attr(chain, "logNormConst"), attr(exact, "logNormConst"), tolerance = 1e-10)
  expect_equal(attr(chain, "inclusionProbs"), inclusion_probs(exact), tolerance = 1e-10)
  # The cache holds the whole space: the renormalised estimate is the
  # default, and exact.
  incl <- inclusion_probs(chain)
  expect_identical(attr(incl, "estimate"), "cache")
  expect_equal(plain_inclusion(incl), inclusion_probs(exact), tolerance = 1e-10)
  expect_identical(incl$mcse, rep(0, length(covs)))
  # Fewer models returned: the inclusion probabilities still use the whole cache.
  set.seed(7)
  top <- quiet(search_stochastic(space, chain_length = 4000, n_cache = 100, n_models = 5))
  expect_identical(nrow(top), 5L)
  expect_equal(top$post, exact$post[1:5], tolerance = 1e-10)
  expect_equal(attr(top, "inclusionProbs"), inclusion_probs(exact), tolerance = 1e-10)
})

test_that("several chains are merged into one table", {
  space <- search_space()
  covs <- space$covariates
  exact <- quiet(search_exhaustive(space))
  set.seed(8)
  merged <- quiet(search_stochastic(space, chain_length = 1500, n_cache = 100, chains = 3))
  expect_identical(attr(merged, "chains"), 3L)
  expect_false(anyDuplicated(config_key(merged, covs)) > 0)
  expect_identical(sum(merged$hits), 3L * 1500L)
  expect_equal(sum(merged$post), 1, tolerance = 1e-12)
  expect_identical(attr(merged, "numVisited"), 32L)
  at <- match(config_key(exact, covs), config_key(merged, covs))
  expect_equal(merged$post[at], exact$post, tolerance = 1e-10)
  expect_equal(attr(merged, "inclusionProbs"), inclusion_probs(exact), tolerance = 1e-10)

  # The merge by hand from the three native chains, chain i on the i-th
  # L'Ecuyer-CMRG stream derived from one draw of the session's generator.
  set.seed(8)
  base <- sample.int(.Machine$integer.max, 1L)
  old_kind <- RNGkind()[1]
  set.seed(base, kind = "L'Ecuyer-CMRG")
  stream <- .Random.seed
  options <- list(startModel = c(0, 0, 0), chainlength = 1500, nCache = 100, nModels = 100)
  runs <- lapply(1:3, function(i) {
    assign(".Random.seed", stream, envir = globalenv())
    stream <<- parallel::nextRNGStream(stream)
    quiet(native_stoch_search(space$data, "dependent", options))
  })
  RNGkind(old_kind)
  keys <- unlist(lapply(runs, function(r) {
    vapply(r, function(m) paste(m$configuration, collapse = "-"), "")
  }))
  visits <- unlist(lapply(runs, function(r) vapply(r, function(m) m$information$hits, 0)))
  hits <- tapply(visits, keys, sum)
  expect_equal(as.numeric(hits[config_key(merged, covs)]), merged$hits)
})

test_that("chains on a cluster are reproducible and agree with the exhaustive result", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  space <- search_space()
  covs <- space$covariates
  exact <- quiet(search_exhaustive(space))
  set.seed(9)
  first <- quiet(search_stochastic(space, chain_length = 1500, n_cache = 100, chains = 2,
                                   cluster = 2))
  set.seed(9)
  second <- quiet(search_stochastic(space, chain_length = 1500, n_cache = 100, chains = 2,
                                    cluster = 2))
  expect_identical(first, second)
  expect_identical(sum(first$hits), 3000L)
  at <- match(config_key(first, covs), config_key(exact, covs))
  expect_equal(first$post, exact$post[at] / sum(exact$post[at]), tolerance = 1e-10)
})

test_that("a chain of length 0 returns its start model", {
  space <- search_space()
  res <- quiet(search_stochastic(space, chain_length = 0, start = c(x1 = 2, x2 = 0, x3 = 1)))
  expect_identical(nrow(res), 1L)
  expect_equal(unlist(res[1, space$covariates]), c(x1 = 2, x2 = 0, x3 = 1))
  expect_equal(res$post, 1)
  expect_identical(res$hits, 0L)
  expect_identical(attr(res, "numVisited"), 1L)
  expect_equal(res$logMargLik, log_marg_lik(space, c(2, 0, 1)), tolerance = 1e-12)
})

test_that("stochastic search: argument errors", {
  space <- search_space()
  cases <- list(
    list(list(start = c(2.5, 0, 0)), "`start` has value\\(s\\) 2.5 for 'x1', not in the grid"),
    list(list(start = c(4, 0, 0)), "`start` has value\\(s\\) 4 for 'x1', not in the grid"),
    list(list(start = c(0, 0, 2)), "`start` has values other than 0 and 1 for covariate\\(s\\) 'x3'"),
    list(list(start = c(0, 0)), "`start` has length 2"),
    list(list(chain_length = -1), "`chain_length` must be a single whole number >= 0"),
    list(list(n_cache = 0), "`n_cache` must be a single whole number >= 1"),
    list(list(n_models = 2.5), "`n_models` must be a single whole number >= 1"),
    list(list(chains = 0), "`chains` must be a single whole number >= 1"),
    list(list(model_prior = "Dependent"), "`model_prior` must be one of")
  )
  for (cs in cases) {
    expect_error(do.call(search_stochastic, c(list(space), cs[[1]])), cs[[2]],
                 info = names(cs[[1]]))
  }
})
