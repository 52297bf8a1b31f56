# Inclusion probabilities of the chains from their own visits: against the
# exhaustive search, against a Rao-Blackwellised Gibbs sampler on a space far
# larger than the cache, the coverage of the Monte Carlo standard errors, and
# the choice and print of the estimate.

call_native <- function(name, ...) .Call(name, ..., PACKAGE = "quillmoor")

quietly <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

# Exact posterior probability of each degree of the grid per covariate.
exact_degrees <- function(models, covs, degrees) {
  t(vapply(covs, function(v) {
    vapply(degrees, function(k) sum(models$post[models[[v]] == k]), numeric(1))
  }, numeric(length(degrees))))
}

# |estimate - exact| within k standard errors, with a floor for covariates
# that the chain (almost) never left.
expect_within_mcse <- function(est, se, exact, k = 4.5, floor = 0.006, info = NULL) {
  ok <- abs(est - exact) <= k * se + floor
  expect_true(all(ok), info = paste(info, ":", paste(format(signif(est - exact, 3)), "/",
                                                     format(signif(se, 3)), collapse = ", ")))
}

chain_spaces <- function() {
  set.seed(31)
  n <- 120
  d <- data.frame(matrix(rnorm(n * 10), n))
  d$y <- d$X1 - 0.6 * d$X2 + 0.3 * d$X3 + rnorm(n)
  s <- data.frame(x1 = runif(n), x2 = runif(n), x3 = runif(n))
  s$y <- sin(2 * pi * s$x1) + s$x2 + rnorm(n, sd = 0.5)
  f <- data.frame(x1 = runif(n), x2 = runif(n), b = rbinom(n, 1, 0.5), grp = gl(3, 1, n))
  f$y <- f$x1 + 0.5 * f$b + c(0, 0.5, -0.3)[f$grp] + rnorm(n, sd = 0.7)
  g <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = rnorm(n), b = rbinom(n, 1, 0.5))
  g$y <- rbinom(n, 1, stats::plogis(0.8 * g$x1 - 0.5 * g$b))
  list(
    linear = list(space = model_space(y ~ ., d, degrees = 0:1), prior = "uniform",
                  length = 20000, n_cache = NULL, chains = 1),
    linear_small_cache = list(space = model_space(y ~ ., d, degrees = 0:1),
                              prior = "uniform", length = 20000, n_cache = 10, chains = 1),
    splines = list(space = model_space(y ~ ., s, degrees = 0:3, basis_dim = 5),
                   prior = "dependent", length = 20000, n_cache = 20, chains = 2),
    factors = list(space = model_space(y ~ ., f, degrees = 0:2, basis_dim = 5),
                   prior = "dependent", length = 20000, n_cache = NULL, chains = 1),
    generalised = list(space = model_space(y ~ ., g, family = binomial(), degrees = 0:2,
                                           basis_dim = 5,
                                           control = glm_options(verbose = FALSE,
                                                                 screen_margin = Inf)),
                       prior = "dependent", length = 6000, n_cache = 30, chains = 2))
}

test_that("the chains' estimates agree with the exhaustive search", {
  cases <- chain_spaces()
  for (name in names(cases)) {
    case <- cases[[name]]
    space <- case$space
    covs <- space$covariates
    exact <- without_grid_warning(search_exhaustive(space, model_prior = case$prior,
                                                    progress = FALSE))
    truth <- inclusion_probs(exact)
    set.seed(41)
    chain <- without_grid_warning(search_stochastic(space, model_prior = case$prior,
                                                    chain_length = case$length,
                                                    n_cache = case$n_cache, n_models = 5000,
                                                    chains = case$chains, progress = FALSE))
    visits <- inclusion_probs(chain, "visits")
    expect_s3_class(visits, "quillmoor_inclusion")
    expect_identical(visits$covariate, covs)
    expect_equal(attr(visits, "iterations"), case$length)
    expect_within_mcse(visits$included, visits$mcse, truth$included, info = name)
    expect_within_mcse(visits$smooth, visits$mcse_smooth, truth$smooth, info = name)
    rb <- inclusion_probs(chain, "rao_blackwell")
    expect_within_mcse(rb$included, rb$mcse, truth$included, info = paste(name, "rb"))
    # The degrees' visit frequencies: every row sums to 1 and matches the
    # exhaustive posterior of each degree.
    deg <- attr(visits, "degrees")
    expect_equal(unname(rowSums(deg)), rep(1, length(covs)), tolerance = 1e-12, info = name)
    expect_equal(unname(deg), unname(exact_degrees(exact, covs, space$degrees)),
                 tolerance = 0.05, info = name)
    expect_equal(unname(rowSums(deg[, space$degrees > 0, drop = FALSE])), visits$included,
                 tolerance = 1e-12, info = name)
    # Where the caches never filled up, every visit was to a cached model:
    # the caches' hits count the same visits.
    if (!isTRUE(attr(chain, "cacheFull"))) {
      configs <- as.matrix(chain[covs])
      hits <- chain$hits
      total <- case$length * case$chains
      expect_equal(visits$included, unname(colSums(hits * (configs > 0))) / total,
                   tolerance = 1e-12, info = name)
      expect_equal(attr(chain, "chainInclusion")$visit_share, 1, info = name)
    } else {
      expect_lt(attr(chain, "chainInclusion")$visit_share, 1)
    }
    # The estimated posterior mass of the cached models against their exact
    # mass.
    key <- function(m) apply(as.matrix(m[covs]), 1, paste, collapse = "-")
    cached <- key(as.data.frame(attr(chain, "cache")$configs))
    expect_lt(abs(attr(chain, "cacheShare") - sum(exact$post[key(exact) %in% cached])), 0.06,
              label = name)
    # Both estimates agree where the cache holds the whole space.
    if (attr(chain, "numCached") == nrow(exact)) {
      cache <- inclusion_probs(chain, "cache")
      expect_equal(plain_inclusion(cache), truth, tolerance = 1e-10, info = name)
      expect_identical(attr(inclusion_probs(chain), "estimate"), "cache", info = name)
      expect_identical(cache$mcse, rep(0, length(covs)))
    }
  }
})

test_that("a full cache biases the renormalised estimate but not the visit frequencies", {
  case <- chain_spaces()$linear_small_cache
  exact <- inclusion_probs(search_exhaustive(case$space, model_prior = "uniform",
                                             progress = FALSE))
  set.seed(42)
  chain <- search_stochastic(case$space, model_prior = "uniform", chain_length = 20000,
                             n_cache = 10, progress = FALSE)
  expect_true(attr(chain, "cacheFull"))
  incl <- inclusion_probs(chain)
  expect_identical(attr(incl, "estimate"), "visits")
  cache <- inclusion_probs(chain, "cache")
  expect_true(all(is.na(cache$mcse)))
  # The seven null covariates: the cache holds mostly the best models, which
  # leave them out.
  null <- 4:10
  expect_lt(mean(cache$included[null]), mean(exact$included[null]) - 0.04)
  expect_lt(abs(mean(incl$included[null]) - mean(exact$included[null])), 0.02)
  # The estimated share of the posterior held by the 10 cached models
  # against their exact mass; the share of the visits they got is the same
  # here, as the cache holds the models the chain revisits most.
  all_models <- search_exhaustive(case$space, model_prior = "uniform", progress = FALSE)
  key <- function(m) apply(as.matrix(m[case$space$covariates]), 1, paste, collapse = "-")
  cached_mass <- sum(all_models$post[key(all_models) %in% key(chain)])
  expect_lt(cached_mass, 0.8)
  expect_lt(abs(attr(chain, "cacheShare") - cached_mass), 0.05)
  expect_lt(abs(attr(chain, "chainInclusion")$visit_share - cached_mass), 0.05)
})

test_that("on 60 linear covariates the chain agrees with a Gibbs reference", {
  set.seed(2027)
  n <- 300
  p <- 60
  x <- matrix(rnorm(n * p), n, p)
  d <- data.frame(x)
  d$y <- drop(x[, 1:6] %*% c(0.5, -0.4, 0.35, 0.3, -0.25, 0.2)) + rnorm(n, sd = 1.5)
  space <- model_space(y ~ ., d, degrees = 0:1, g_prior = "hyper-g")
  set.seed(3)
  ref <- gibbs_reference(space, sweeps = 260, burn = 20)
  set.seed(4)
  chain <- search_stochastic(space, model_prior = "uniform", chain_length = 60000,
                             n_cache = 20000, progress = FALSE)
  incl <- inclusion_probs(chain)
  expect_identical(attr(incl, "estimate"), "visits")
  for (est in list(incl, inclusion_probs(chain, "rao_blackwell"))) {
    # A floor for covariates the chain never left (no error to estimate).
    z <- (est$included - ref$est) / sqrt(est$mcse^2 + ref$se^2 + 0.002^2)
    expect_true(all(is.finite(z)))
    # 60 covariates: none beyond 4.5 standard errors, few beyond 3, and the
    # standard errors of the right size on the whole.
    expect_lt(max(abs(z)), 4.5)
    expect_lte(sum(abs(z) > 3), 2)
    expect_lt(mean(z^2), 2.5)
  }
  # The renormalised estimate is far off: the posterior is spread over many
  # more models than the chain visits.
  null <- 7:60
  cache <- inclusion_probs(chain, "cache")
  expect_lt(mean(cache$included[null]), mean(ref$est[null]) - 0.05)
  # The cached models' share of the posterior, against the share of the
  # Gibbs sampler's states that the chain cached.
  cached <- apply(attr(chain, "cache")$configs, 1, paste, collapse = "-")
  gibbs_share <- mean(ref$states %in% cached)
  expect_lt(gibbs_share, 0.7)
  expect_lt(abs(attr(chain, "cacheShare") - gibbs_share), 0.12)
})

test_that("the standard errors cover the error of replicated short chains", {
  set.seed(51)
  n <- 80
  d <- data.frame(matrix(rnorm(n * 7), n))
  d$y <- d$X1 + 0.4 * d$X2 + rnorm(n)
  space <- model_space(y ~ ., d, degrees = 0:1)
  exact <- inclusion_probs(search_exhaustive(space, model_prior = "uniform",
                                             progress = FALSE))$included
  # Covariates whose inclusion is not (almost) certain.
  open <- exact > 0.02 & exact < 0.98
  runs <- list(list(chains = 1, reps = 60), list(chains = 2, reps = 30))
  for (run in runs) {
    set.seed(52)
    z <- list(visits = NULL, rao_blackwell = NULL)
    ratio <- list()
    for (estimate in names(z)) {
      est <- matrix(NA_real_, run$reps, length(exact))
      se <- est
      for (r in seq_len(run$reps)) {
        chain <- search_stochastic(space, model_prior = "uniform", chain_length = 2500,
                                   n_cache = 200, chains = run$chains, progress = FALSE)
        incl <- inclusion_probs(chain, estimate)
        est[r, ] <- incl$included
        se[r, ] <- incl$mcse
      }
      z[[estimate]] <- sweep(est[, open], 2, exact[open]) / se[, open]
      # The stated error against the spread of the replicates.
      ratio[[estimate]] <- sqrt(colMeans(se[, open]^2)) / apply(est[, open], 2, stats::sd)
      covered <- mean(abs(z[[estimate]]) <= 1.96)
      info <- paste(estimate, run$chains, "chains")
      expect_gt(covered, 0.85, label = info)
      expect_lt(covered, 0.995, label = info)
      expect_true(all(ratio[[estimate]] > 0.6 & ratio[[estimate]] < 1.6), info = info)
    }
  }
})

test_that("several chains pool their visits and batches", {
  case <- chain_spaces()$splines
  set.seed(61)
  chain <- without_grid_warning(search_stochastic(case$space, chain_length = 3000,
                                                  n_cache = 20, chains = 2, progress = FALSE))
  incl <- inclusion_probs(chain, "visits")
  per_chain <- attr(chain, "chainInclusion")$per_chain
  expect_identical(dim(per_chain), c(3L, 2L))
  expect_equal(incl$included, unname(rowMeans(per_chain)), tolerance = 1e-12)
  # The pooled batch means by hand from the two chains' native records.
  set.seed(61)
  base <- sample.int(.Machine$integer.max, 1L)
  old_kind <- RNGkind()[1]
  streams <- local({
    RNGkind("L'Ecuyer-CMRG")
    set.seed(base)
    s1 <- .Random.seed
    list(s1, parallel::nextRNGStream(s1))
  })
  RNGkind(old_kind)
  records <- lapply(streams, function(seed) {
    assign(".Random.seed", seed, envir = globalenv())
    res <- call_native("cpp_searchStochastic", "normal", case$space$data, "dependent",
                       list(startModel = c(0, 0, 0), chainlength = 3000L, nCache = 20L,
                            nModels = 20L), NULL, FALSE)
    attr(res, "visits")
  })
  RNGkind(old_kind)
  len <- unlist(lapply(records, `[[`, "batchLength"))
  means <- do.call(rbind, lapply(records, function(v) v$includedTime / v$batchLength))
  grand <- colSums(do.call(rbind, lapply(records, `[[`, "includedTime"))) / sum(len)
  by_hand <- vapply(seq_along(grand), function(j) {
    sqrt(sum(len * (means[, j] - grand[j])^2) / (length(len) - 1) / sum(len))
  }, numeric(1))
  expect_equal(incl$included, grand, tolerance = 1e-12)
  expect_equal(incl$mcse, by_hand, tolerance = 1e-12)
  expect_identical(length(len), 2L * (3000L %/% 54L))
})

test_that("the native record of a chain's visits", {
  case <- chain_spaces()$factors
  space <- case$space
  for (length in c(0L, 1L, 7L, 2500L)) {
    set.seed(71)
    res <- call_native("cpp_searchStochastic", "normal", space$data, "dependent",
                       list(startModel = rep(0, 4), chainlength = length, nCache = 500L,
                            nModels = 500L), NULL, FALSE)
    v <- attr(res, "visits")
    expect_named(v, c("slotTime", "batchLength", "includedTime", "smoothTime", "flipSum",
                      "flipCount", "lateIterations", "lateNew"))
    expect_identical(dim(v$slotTime), c(4L, length(space$degrees) + 1L))
    expect_equal(unname(rowSums(v$slotTime)), rep(length, 4))
    expect_identical(sum(v$batchLength), as.numeric(length))
    n_batches <- if (length == 0) 0 else min(length %/% floor(sqrt(length)), 1000)
    expect_identical(length(v$batchLength), as.integer(n_batches))
    expect_identical(dim(v$includedTime), c(as.integer(n_batches), 4L))
    expect_true(all(v$includedTime >= v$smoothTime))
    expect_true(all(v$flipSum <= v$flipCount))
    expect_identical(v$lateIterations, as.numeric(length %/% 2))
    # The models the cache holds were visited exactly hits times.
    configs <- res$configs
    hits <- res$hits
    if (length > 0) {
      expect_equal(colSums(v$includedTime), unname(colSums(hits * (configs > 0))))
      expect_equal(colSums(v$smoothTime), unname(colSums(hits * (configs > 1))))
    }
  }
  # The older entry points return their structure without the record.
  set.seed(71)
  old <- call_native("cpp_stochSearch", space$data, "dependent",
                     list(startModel = rep(0, 4), chainlength = 50L, nCache = 500L,
                          nModels = 500L))
  expect_null(attr(old, "visits"))
})

test_that("the default estimate, the print and what a table keeps", {
  cases <- chain_spaces()
  # A chain that caches the whole space: the renormalised estimate is exact.
  small <- model_space(y ~ x1 + b + grp, data = local({
    set.seed(81)
    f <- data.frame(x1 = runif(60), b = rbinom(60, 1, 0.5), grp = gl(3, 1, 60))
    f$y <- f$x1 + rnorm(60)
    f
  }), degrees = 0:2, basis_dim = 5)
  set.seed(82)
  whole <- search_stochastic(small, chain_length = 3000, progress = FALSE)
  expect_identical(attr(inclusion_probs(whole), "estimate"), "cache")
  printed <- function(x) paste(capture.output(print(x)), collapse = " ")
  expect_match(printed(inclusion_probs(whole)),
               "renormalised over the cached models (they are the whole space: exact)",
               fixed = TRUE)
  expect_match(printed(inclusion_probs(whole, "visits")),
               "visit frequencies of 1 chain of 3,000 iterations", fixed = TRUE)
  # No iterations: only the start model.
  none <- search_stochastic(small, chain_length = 0, progress = FALSE)
  expect_identical(attr(inclusion_probs(none), "estimate"), "cache")
  # A space far larger than the visits.
  set.seed(83)
  wide <- data.frame(matrix(rnorm(100 * 25), 100))
  wide$y <- wide$X1 + rnorm(100)
  big <- search_stochastic(model_space(y ~ ., wide, degrees = 0:1), model_prior = "uniform",
                           chain_length = 3000, progress = FALSE)
  incl <- inclusion_probs(big)
  expect_identical(attr(incl, "estimate"), "visits")
  expect_named(incl, c("covariate", "included", "smooth", "mcse", "mcse_smooth"))
  expect_lt(attr(incl, "revisit_share"), 0.99)
  # A long chain on the same space that never fills its cache and keeps
  # revisiting its models: the renormalised estimate is the default.
  set.seed(84)
  long <- search_stochastic(cases$linear$space, chain_length = 60000, progress = FALSE)
  long_incl <- inclusion_probs(long)
  expect_false(attr(long, "cacheFull"))
  expect_gte(attr(long_incl, "revisit_share"), 0.99)
  expect_gte(attr(long, "chainInclusion")$visit_share, 0.99)
  expect_gt(attr(long_incl, "cache_share"), 0.97)
  expect_identical(attr(long_incl, "estimate"), "cache")
  expect_true(all(is.na(long_incl$mcse)))
  expect_match(paste(capture.output(print(long_incl)), collapse = " "),
               "the chains kept revisiting them", fixed = TRUE)
  expect_output(print(big), "post: renormalised over the cached models, which hold an estimated")
  expect_output(print(incl), "Monte Carlo standard errors")
  expect_output(print(inclusion_probs(big, "rao_blackwell")), "Rao-Blackwellised")
  expect_output(print(inclusion_probs(big, "cache")), "biased where the posterior is spread")
  expect_output(print(summary(big)), "visit frequencies")
  # Rows taken out of the result, and a result under another prior, have
  # only their sums of post.
  rows <- big[1:3, ]
  expect_false(inherits(inclusion_probs(rows), "quillmoor_inclusion"))
  expect_error(inclusion_probs(rows, "visits"), "`estimate` applies to the whole result")
  re <- reweight_models(big, "uniform")
  expect_null(attr(re, "chainInclusion"))
  expect_false(inherits(inclusion_probs(re), "quillmoor_inclusion"))
  expect_error(inclusion_probs(big, "frequencies"), "`estimate` must be NULL or one of")
  expect_error(inclusion_probs(big, c("visits", "cache")), "`estimate` must be NULL or one of")
  exact <- search_exhaustive(small, progress = FALSE)
  expect_error(inclusion_probs(exact, "cache"), "`estimate` applies to the whole result")
})
