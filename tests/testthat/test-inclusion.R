# Inclusion probabilities and meta models of models tables.

quiet <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

# A small models table built by hand: covariates a (may be smooth) and b.
hand_table <- function() {
  fake_space <- list(covariates = c("a", "b"), data = list(continuous = c(TRUE, FALSE)),
                     degrees = 0:3)
  configs <- rbind(c(0, 0), c(1, 0), c(2, 1), c(3, 0), c(3, 1))
  post <- c(0.05, 0.2, 0.3, 0.15, 0.3)
  new_models_table(configs, list(logMargLik = log(post), logPrior = rep(0, 5), post = post),
                   fake_space, list(search = "exhaustive", model_prior = "dependent"))
}

test_that("inclusion probabilities are sums of post", {
  models <- hand_table()
  incl <- inclusion_probs(models)
  expect_identical(incl$covariate, c("a", "b"))
  # a: included in all but (0, 0), smooth in (2, 1), (3, 0), (3, 1); b: in two models.
  expect_equal(incl$included, c(0.95, 0.6))
  expect_equal(incl$smooth, c(0.75, 0))
  # A plain data frame without the attributes: covariates are the columns
  # before logMargLik.
  plain <- as.data.frame(unclass(models))
  plain <- plain[plain$b == 1, ]
  expect_null(attr(plain, "covariates"))
  expect_equal(inclusion_probs(plain)$included, c(0.6, 0.6))
  expect_equal(inclusion_probs(plain)$smooth, c(0.6, 0))
  expect_error(inclusion_probs(data.frame(x = 1)), "`models` must be a models table")
})

test_that("inclusion probabilities of an exhaustive search", {
  set.seed(5)
  d <- data.frame(x1 = runif(40), x2 = runif(40), f = gl(3, 1, 40))
  d$y <- d$x1 + rnorm(40)
  space <- model_space(y ~ x1 + x2 + f, d, degrees = 0:3, basis_dim = 5)
  models <- quiet(search_exhaustive(space))
  incl <- inclusion_probs(models)
  for (j in seq_along(space$covariates)) {
    v <- models[[space$covariates[j]]]
    expect_equal(incl$included[j], sum(models$post[v > 0]))
    expect_equal(incl$smooth[j], sum(models$post[v > 1]))
  }
  expect_identical(incl$covariate, c("x1", "x2", "f"))
  expect_identical(incl$smooth[3], 0)
})

test_that("meta models against a hand computation", {
  models <- hand_table()
  # Capped at 2: (0,0) 0.05; (1,0) 0.2; (2,1) and (3,1) 0.6; (3,0) -> (2,0) 0.15.
  meta <- aggregate_models(models, cap = 2)
  expect_named(meta, c("a", "b", "prob", "nModels"))
  expect_equal(meta$a, c(2, 1, 2, 0))
  expect_equal(meta$b, c(1, 0, 0, 0))
  expect_equal(meta$prob, c(0.6, 0.2, 0.15, 0.05))
  expect_identical(meta$nModels, c(2L, 1L, 1L, 1L))
  # Capped at 1: included or not.
  meta1 <- aggregate_models(models, cap = 1)
  expect_equal(meta1$prob, c(0.6, 0.35, 0.05))
  expect_equal(meta1$a, c(1, 1, 0))
  expect_equal(meta1$b, c(1, 0, 0))
  # A cap above every degree merges nothing.
  meta4 <- aggregate_models(models, cap = 4)
  expect_identical(nrow(meta4), 5L)
  expect_identical(meta4$nModels, rep(1L, 5))
  expect_error(aggregate_models(models, cap = 0), "`cap` must be a single whole number >= 1")
})

test_that("meta models of an exhaustive search equal an aggregation in R", {
  set.seed(6)
  d <- data.frame(x1 = runif(40), x2 = runif(40), x3 = runif(40))
  d$y <- sin(3 * d$x1) + rnorm(40, sd = 0.5)
  space <- model_space(y ~ x1 + x2 + x3, d, degrees = 0:4, basis_dim = 5)
  models <- quiet(search_exhaustive(space))
  meta <- aggregate_models(models, cap = 2)
  capped <- pmin(as.matrix(models[space$covariates]), 2)
  key <- apply(capped, 1, paste, collapse = "-")
  want <- tapply(models$post, key, sum)
  got_key <- apply(as.matrix(meta[space$covariates]), 1, paste, collapse = "-")
  expect_setequal(got_key, names(want))
  expect_equal(meta$prob, as.numeric(want[got_key]), tolerance = 1e-12)
  expect_equal(sum(meta$prob), 1, tolerance = 1e-12)
  expect_identical(nrow(meta), 27L)
  expect_identical(meta$nModels, as.integer(table(key)[got_key]))
})
