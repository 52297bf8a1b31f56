# Chains over spaces with many covariates: every model of the table checked
# against its own evaluation, the closed-form prior and the normalisation
# over the cache.

wide_chain_cases <- function() {
  set.seed(301)
  n <- 160
  p <- 200
  x <- matrix(runif(n * p), n, p, dimnames = list(NULL, paste0("w", seq_len(p))))
  eta <- 1.2 * x[, 1] + sin(2 * pi * x[, 2]) - 0.8 * x[, 3]
  d <- data.frame(x, y = eta + rnorm(n, sd = 0.5),
                  yb = rbinom(n, 1, plogis(eta - 0.5)),
                  b = rbinom(n, 1, 0.5), g = gl(4, 1, n))
  d$y <- d$y + 0.4 * d$b + c(0, 0.5, -0.5, 0)[d$g]
  wide <- colnames(x)
  few <- colnames(x)[1:150]
  # Formulas over all columns of a frame: a sum of 200 terms written out
  # nests too deep for R's parser.
  frame <- function(response, covs) d[c(covs, response)]
  list(
    normal_linear = list(space = model_space(y ~ ., frame("y", wide), degrees = 0:1),
                         length = 600),
    normal_spline = list(space = model_space(y ~ ., frame("y", wide), degrees = 0:3,
                                             basis_dim = 5), length = 600),
    normal_factors = list(space = model_space(y ~ ., frame("y", c(few, "b", "g")),
                                              degrees = 0:2, basis_dim = 4), length = 600),
    binomial_linear = list(space = model_space(yb ~ ., frame("yb", wide), family = binomial(),
                                               degrees = 0:1), length = 150),
    binomial_spline = list(space = model_space(yb ~ ., frame("yb", c(few, "b")),
                                               family = binomial(), degrees = 0:2,
                                               basis_dim = 4), length = 150))
}

# The "dependent" prior in closed form: the number of included covariates k
# uniform over 0..p, the included sets of a size equally likely, and each
# included covariate that may be smooth spread over its non-zero degrees.
dependent_log_prior <- function(configs, continuous, degrees) {
  p <- ncol(configs)
  apply(configs, 1L, function(cfg) {
    k <- sum(cfg > 0)
    m <- sum(cfg > 0 & continuous)
    -log(choose(p, k)) - log(p + 1) - m * log(length(degrees) - 1)
  })
}

test_that("a chain's table over many covariates agrees with each model's own evaluation", {
  for (name in names(wide_chain_cases())) {
    case <- wide_chain_cases()[[name]]
    space <- case$space
    covs <- space$covariates
    set.seed(302)
    tab <- suppressWarnings(search_stochastic(space, chain_length = case$length,
                                              n_models = case$length + 1,
                                              progress = FALSE))
    configs <- as.matrix(as.data.frame(tab)[covs])
    n_cached <- attr(tab, "numCached")
    # The default cache holds every model the chain evaluated.
    expect_identical(nrow(tab), n_cached, info = name)
    expect_false(attr(tab, "cacheFull"), info = name)
    expect_false(anyDuplicated(apply(configs, 1L, paste, collapse = "-")) > 0, info = name)
    expect_identical(unname(attr(tab, "cache")$configs),
                     array(as.integer(configs), dim(configs)), info = name)
    expect_identical(colnames(attr(tab, "cache")$configs), covs, info = name)
    expect_gt(n_cached, 20L)
    # Each model evaluated on its own.
    own <- vapply(seq_len(nrow(configs)), function(i) {
      suppressWarnings(log_marg_lik(space, stats::setNames(configs[i, ], covs)))
    }, numeric(1))
    expect_equal(tab$logMargLik, own, tolerance = 1e-9, info = name)
    expect_equal(tab$logPrior,
                 unname(dependent_log_prior(configs, space$data$continuous, space$degrees)),
                 tolerance = 1e-12, info = name)
    # Posterior probabilities normalised over the cached models, sorted.
    lpost <- own + tab$logPrior
    lse <- max(lpost) + log(sum(exp(lpost - max(lpost))))
    expect_equal(attr(tab, "logNormConst"), lse, tolerance = 1e-12, info = name)
    expect_equal(tab$post, exp(lpost - lse), tolerance = 1e-10, info = name)
    expect_false(is.unsorted(rev(tab$post)), info = name)
    # Every iteration visits one cached model.
    expect_identical(sum(tab$hits), as.integer(case$length), info = name)
    incl <- attr(tab, "inclusionProbs")
    expect_equal(incl$included, unname(colSums(tab$post * (configs > 0))), tolerance = 1e-12,
                 info = name)
    expect_equal(incl$smooth, unname(colSums(tab$post * (configs > 1))), tolerance = 1e-12,
                 info = name)
    # The mass at the top degree, against its own sum over the table.
    top <- max(space$degrees)
    smooth <- which(space$data$continuous & top >= 2)
    mass <- colSums(tab$post * (configs[, smooth, drop = FALSE] == top)) / sum(tab$post)
    names(mass) <- covs[smooth]
    flagged <- attr(tab, "topDegree")
    expect_setequal(flagged$covariate, covs[smooth][mass > 0.5])
    expect_equal(flagged$mass, unname(mass[flagged$covariate]), tolerance = 1e-12, info = name)
  }
})

test_that("a wide chain's merge of chains is the union of its chains, on workers too", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  space <- wide_chain_cases()$normal_spline$space
  covs <- space$covariates
  set.seed(303)
  merged <- suppressWarnings(search_stochastic(space, chain_length = 300, chains = 2,
                                               n_models = 1000, progress = FALSE))
  set.seed(303)
  on_workers <- suppressWarnings(search_stochastic(space, chain_length = 300, chains = 2,
                                                   n_models = 1000, cluster = 2,
                                                   progress = FALSE))
  expect_identical(on_workers, merged)
  # Each chain on its own stream, as the search runs it.
  set.seed(303)
  streams <- quillmoor:::chain_streams(2)
  options <- list(startModel = stats::setNames(rep(0, length(covs)), covs),
                  chainlength = 300L, nCache = 301L, nModels = 301L)
  runs <- lapply(streams, function(seed) {
    quillmoor:::with_seed(seed, function() {
      quillmoor:::native_search_stochastic("normal", space$data, "dependent", options)
    })
  })
  key <- function(m) apply(m, 1L, paste, collapse = "-")
  pooled <- do.call(rbind, lapply(runs, `[[`, "configs"))
  expect_setequal(key(as.matrix(as.data.frame(merged)[covs])), unique(key(pooled)))
  # Visits add up over the chains.
  expect_identical(sum(merged$hits), 600L)
  hits <- tapply(unlist(lapply(runs, `[[`, "hits")), key(pooled), sum)
  merged_keys <- key(as.matrix(as.data.frame(merged)[covs]))
  expect_equal(as.numeric(merged$hits), as.numeric(hits[merged_keys]))
})

test_that("rows of configurations are grouped and summed as keys and colSums() would", {
  set.seed(304)
  key_groups <- function(m) {
    key <- apply(m, 1L, paste, collapse = "-")
    match(key, key)
  }
  cases <- list(
    # Many covariates, few included, rows repeated as merged chains repeat them.
    sparse = {
      m <- matrix(0L, 300, 400)
      m[cbind(sample(300, 900, TRUE), sample(400, 900, TRUE))] <- sample(1:3, 900, TRUE)
      m[sample(300, 600, TRUE), ]
    },
    # Pairs of covariates whose sums of positions agree (a + b = c + d).
    pairs = {
      m <- matrix(0L, 4, 10)
      m[1, c(1, 4)] <- 1L
      m[2, c(2, 3)] <- 1L
      m[3, c(1, 4)] <- 1L
      m[4, c(2, 3)] <- 1L
      m
    },
    # Entries too large for the exact projection: keys decide.
    large = matrix(c(2^23, 0, 2^23, 1, 0, 1), 3, 2, byrow = TRUE),
    empty = matrix(integer(0), 0, 5),
    one = matrix(1:4, 1))
  for (name in names(cases)) {
    m <- cases[[name]]
    expect_identical(quillmoor:::config_groups(m), key_groups(m), info = name)
  }
  m <- cases$sparse
  post <- runif(nrow(m))
  tops <- rep(3L, ncol(m))
  sums <- quillmoor:::config_column_sums(m, post, tops)
  expect_identical(sums$included, colSums(post * (m > 0)))
  expect_identical(sums$smooth, colSums(post * (m > 1)))
  expect_identical(sums$top, colSums(post * (m == 3)))
})

# A normal and a binomial space over six smooth covariates, a 0/1 covariate
# and a factor, each with grids of its own per covariate.
grid_chain_spaces <- function(seed) {
  set.seed(seed)
  n <- 90
  x <- matrix(runif(n * 6), n, 6, dimnames = list(NULL, paste0("x", 1:6)))
  d <- data.frame(x, b = rbinom(n, 1, 0.5), g = gl(3, 1, n))
  d$y <- sin(2 * pi * x[, 1]) + x[, 2] + 0.5 * d$b + rnorm(n, sd = 0.5)
  d$yb <- rbinom(n, 1, plogis(x[, 1] - x[, 3] + 0.5 * d$b))
  list(normal_grids = model_space(y ~ . - yb, d, degrees = list(0:2, x1 = c(0:4, 6), x2 = 0:1),
                                  basis_dim = 7),
       binomial_grids = model_space(yb ~ . - y, d, family = binomial(),
                                    degrees = list(0:2, x1 = c(0, 1, 3)), basis_dim = 4))
}

test_that("a chain's new models have the bits of their evaluation from the whole configuration", {
  # A chain evaluates each new model from the positions of its included
  # covariates; the exhaustive search reads every configuration in full.
  cases <- wide_chain_cases()
  grids <- grid_chain_spaces(305)
  cases$normal_grids <- list(space = grids$normal_grids, length = 600)
  cases$binomial_grids <- list(space = grids$binomial_grids, length = 300)
  for (name in names(cases)) {
    space <- cases[[name]]$space
    len <- as.integer(cases[[name]]$length)
    covs <- space$covariates
    kind <- quillmoor:::space_kind_name(space)
    computation <- quillmoor:::search_computation(space, FALSE)
    options <- list(startModel = stats::setNames(rep(0, length(covs)), covs),
                    chainlength = len, nCache = len + 1L, nModels = len + 1L)
    set.seed(306)
    chain <- suppressWarnings(quillmoor:::native_search_stochastic(kind, space$data, "dependent",
                                                                   options, computation))
    expect_gt(nrow(chain$configs), 10L, label = name)
    whole <- suppressWarnings(quillmoor:::native_search_exhaustive(kind, space$data, "dependent",
                                                                   unname(chain$configs),
                                                                   computation))
    expect_identical(chain$logMargLik, whole$logMargLik, info = name)
    expect_identical(chain$logPrior, whole$logPrior, info = name)
    # The masses per degree the chain returns are those the R layer sums
    # over a table's rows, and each degree's share of the posterior.
    expect_identical(chain$degreeMass,
                     quillmoor:::degree_masses(chain$configs, chain$post, space), info = name)
    for (k in seq_along(space$degrees)) {
      expect_equal(chain$degreeMass[, k],
                   unname(colSums(chain$post * (chain$configs == space$degrees[k]))) /
                     sum(chain$post), tolerance = 1e-12, info = name)
    }
  }
})

test_that("a chain's priors of new models have the bits of the prior of the whole configuration", {
  # The chain reads the prior of a new model at its included covariates
  # where the prior's sum runs over those alone; the exhaustive search reads
  # every configuration in full. Every model prior, over grids of their own
  # and over many covariates (beyond the dense tables of cross-products).
  spaces <- grid_chain_spaces(307)
  spaces$normal_wide <- wide_chain_cases()$normal_spline$space
  for (name in names(spaces)) {
    space <- spaces[[name]]
    covs <- space$covariates
    kind <- quillmoor:::space_kind_name(space)
    computation <- quillmoor:::search_computation(space, FALSE)
    len <- if (kind == "glm") 150L else 400L
    for (prior in c("exponential", "independent", "dep.linear", "uniform")) {
      options <- list(startModel = stats::setNames(rep(0, length(covs)), covs),
                      chainlength = len, nCache = len + 1L, nModels = len + 1L)
      set.seed(308)
      chain <- suppressWarnings(quillmoor:::native_search_stochastic(kind, space$data, prior,
                                                                     options, computation))
      label <- paste(name, prior)
      expect_gt(nrow(chain$configs), 5L, label = label)
      whole <- suppressWarnings(quillmoor:::native_search_exhaustive(kind, space$data, prior,
                                                                     unname(chain$configs),
                                                                     computation))
      expect_identical(chain$logPrior, whole$logPrior, info = label)
      expect_identical(chain$logMargLik, whole$logMargLik, info = label)
    }
  }
})
