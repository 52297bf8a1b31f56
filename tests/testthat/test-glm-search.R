# The model searches over generalised responses: cpp_glmExhaustive and
# cpp_glmStochSearch, checked against single-model evaluations.

glm_search_data <- function() {
  set.seed(11)
  n <- 120
  X <- cbind(a = rnorm(n), b = rnorm(n), c = rnorm(n))
  y <- rbinom(n, 1, plogis(0.3 + 1.2 * X[, 1] - 0.8 * X[, 2]))
  glm_native_data(y, X, family = binomial(), degrees = 0:1)
}

all_configs <- function(p) {
  m <- as.matrix(expand.grid(rep(list(0:1), p)))
  dimnames(m) <- NULL
  storage.mode(m) <- "integer"
  m
}

glm_exhaustive <- function(data, configs, prior = "dependent",
                           computation = native_computation()) {
  .Call("cpp_glmExhaustive", data, prior, configs, computation, PACKAGE = "quillmoor")
}

glm_stoch <- function(data, options, prior = "dependent",
                      computation = native_computation()) {
  .Call("cpp_glmStochSearch", data, prior, options, computation, PACKAGE = "quillmoor")
}

test_that("the exhaustive search evaluates every row as a single evaluation does", {
  data <- glm_search_data()
  configs <- all_configs(3)
  out <- NULL
  printed <- capture.output(out <- glm_exhaustive(data, configs))
  expect_identical(printed, character(0))  # verbose FALSE: nothing on the console
  expect_identical(names(out), c("logMargLik", "logPrior", "post"))
  expect_equal(nrow(out), nrow(configs))
  single <- apply(configs, 1, function(cfg) glm_lml(as.numeric(cfg), data))
  expect_equal(out$logMargLik, single, tolerance = 1e-12)
  # The null model gets the stored value without any fitting.
  expect_identical(out$logMargLik[1], data$nullModelLogMargLik)
  expect_identical(attr(out, "diagnostics")$nZValues[1], 0)
  log_post <- out$logMargLik + out$logPrior
  expect_equal(out$post, exp(log_post - log(sum(exp(log_post)))), tolerance = 1e-12)
  expect_equal(sum(out$post), 1, tolerance = 1e-12)
  # The true covariates a and b carry the mass.
  best <- configs[which.max(out$post), ]
  expect_identical(best[1:2], c(1L, 1L))
})

test_that("verbose shows the progress bar, and bad configurations are errors", {
  data <- glm_search_data()
  comp <- native_computation()
  comp$verbose <- TRUE
  printed <- capture.output(glm_exhaustive(data, all_configs(3), computation = comp))
  # Eight rows: a bar of eight marks with its ruler.
  expect_true(any(printed == "----|---"))
  expect_error(glm_exhaustive(data, c(0L, 1L, 1L)), "matrix")
  expect_error(glm_exhaustive(data, matrix(0L, 2, 2)), "fewer columns than covariates")
})

test_that("the chain's cached models carry the exhaustive posterior restricted to them", {
  data <- glm_search_data()
  exhaustive <- glm_exhaustive(data, all_configs(3))
  options <- list(startModel = c(0, 0, 0), chainlength = 300L, nCache = 100L,
                  nModels = 8L)
  set.seed(3)
  printed <- capture.output(chain <- glm_stoch(data, options))
  expect_match(printed, "Number of total cached models:", fixed = TRUE, all = FALSE)
  set.seed(3)
  capture.output(again <- glm_stoch(data, options))
  expect_identical(chain, again)

  expect_equal(attr(chain, "numVisited"), 8L)
  key <- function(cfg) paste(cfg, collapse = "")
  cached <- vapply(chain, function(m) key(m$configuration), "")
  post <- vapply(chain, function(m) m$information$post, 0)
  rows <- match(cached, apply(all_configs(3), 1, key))
  expect_equal(post, exhaustive$post[rows] / sum(exhaustive$post[rows]), tolerance = 1e-10)
  expect_equal(attr(chain, "inclusionProbs")$included,
               colSums(all_configs(3) * exhaustive$post), tolerance = 1e-10)
})

test_that("a model that cannot be fitted is NaN in the table and never cached", {
  data <- glm_search_data()
  data$X[, 3] <- data$X[, 1]  # covariate c duplicates a
  configs <- all_configs(3)
  out <- suppressWarnings(glm_exhaustive(data, configs))
  both <- configs[, 1] == 1 & configs[, 3] == 1
  expect_true(all(is.nan(out$logMargLik[both])))
  expect_true(all(is.finite(out$logMargLik[!both])))
  expect_true(all(is.nan(out$post)))  # one NaN row leaves the normalisation undefined

  set.seed(5)
  options <- list(startModel = c(1, 0, 0), chainlength = 200L, nCache = 50L, nModels = 8L)
  printed <- capture.output(chain <- suppressWarnings(glm_stoch(data, options)))
  line <- grep("non-identifiable", printed, value = TRUE)
  expect_gt(as.integer(sub(".*:\\s*", "", line)), 0L)
  cached <- t(vapply(chain, function(m) m$configuration, numeric(3)))
  expect_false(any(cached[, 1] == 1 & cached[, 3] == 1))
})
