# Searches over generalised model spaces from the R layer: the exhaustive
# table against single-model evaluations, the cluster split, the chain against
# the exhaustive result, and the print and plot methods.

# Screening is off: these tests compare the searches' values with the full
# values of single models (test-glm-screening.R covers screening).
pima_space <- function(degrees = c(0, 1, 3), ...) {
  model_space(type ~ glu + bmi + ped + age, data = MASS::Pima.tr, family = binomial(),
              degrees = degrees, basis_dim = 5,
              control = glm_options(verbose = FALSE, screen_margin = Inf), ...)
}

log_sum_exp_plain <- function(x) {
  m <- max(x)
  m + log(sum(exp(x - m)))
}

quietly <- function(expr) {
  utils::capture.output(value <- expr)
  value
}

test_that("the exhaustive table holds every model with its own marginal likelihood", {
  skip_if_not_installed("MASS")
  space <- pima_space()
  models <- without_grid_warning(search_exhaustive(space))
  expect_identical(nrow(models), 81L)
  expect_identical(names(models), c("glu", "bmi", "ped", "age", "logMargLik", "logPrior", "post"))
  expect_identical(attr(models, "family"), "binomial, logit link")
  configs <- as.matrix(models[space$covariates])
  expect_identical(anyDuplicated(apply(configs, 1, paste, collapse = "-")), 0L)
  rows <- c(1, 2, 17, 40, 81)
  for (i in rows) {
    expect_equal(models$logMargLik[i], log_marg_lik(space, configs[i, ]), tolerance = 1e-12,
                 info = paste(configs[i, ], collapse = " "))
  }
  null_row <- which(rowSums(configs) == 0)
  expect_identical(models$logMargLik[null_row], space$data$nullModelLogMargLik)
  log_post <- models$logMargLik + models$logPrior
  expect_equal(models$post, exp(log_post - log_sum_exp_plain(log_post)), tolerance = 1e-12)
  expect_equal(attr(models, "logNormConst"), log_sum_exp_plain(log_post), tolerance = 1e-14)
  expect_false(is.unsorted(rev(models$post)))
  # a table of given configurations
  some <- search_exhaustive(space, models = configs[rows, ])
  expect_setequal(some$logMargLik, models$logMargLik[rows])
  # the per-model diagnostics follow the sorted rows
  diagnostics <- attr(models, "diagnostics")
  expect_identical(nrow(diagnostics), 81L)
  expect_identical(diagnostics$nZValues[null_row], 0)
  expect_true(all(diagnostics$nZValues[-null_row] > 0))
  for (i in c(1, 40)) {
    one <- search_exhaustive(space, models = configs[i, , drop = FALSE])
    expect_equal(attr(one, "diagnostics"), diagnostics[i, , drop = FALSE],
                 ignore_attr = "row.names", info = paste(configs[i, ], collapse = " "))
  }
})

test_that("the exhaustive search on a cluster equals a single run", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  skip_if_not_installed("MASS")
  space <- pima_space()
  single <- without_grid_warning(search_exhaustive(space))
  expect_equal(without_grid_warning(search_exhaustive(space, cluster = 2)), single,
               tolerance = 1e-14)
})

test_that("the chain finds the exhaustive search's best model and its values", {
  skip_if_not_installed("MASS")
  space <- pima_space()
  exact <- without_grid_warning(search_exhaustive(space))
  set.seed(3)
  chain <- without_grid_warning(quietly(search_stochastic(space, chain_length = 400,
                                                              n_cache = 200)))
  expect_identical(attr(chain, "family"), "binomial, logit link")
  expect_identical(unlist(chain[1, space$covariates]), unlist(exact[1, space$covariates]))
  key <- function(m) apply(as.matrix(m[space$covariates]), 1, paste, collapse = "-")
  pos <- match(key(chain), key(exact))
  expect_false(anyNA(pos))
  expect_equal(chain$logMargLik, exact$logMargLik[pos], tolerance = 1e-12)
  # posterior renormalised over the cached models
  expect_equal(chain$post, exact$post[pos] / sum(exact$post[pos]), tolerance = 1e-10)
  # the same seed gives the same chain
  set.seed(3)
  again <- without_grid_warning(quietly(search_stochastic(space, chain_length = 400,
                                                              n_cache = 200)))
  expect_identical(again, chain)
})

test_that("chains on a cluster are merged and agree with the exhaustive result", {
  skip_on_cran()
  skip_if_not_installed("parallel")
  skip_if_not_installed("MASS")
  space <- pima_space()
  exact <- without_grid_warning(search_exhaustive(space))
  set.seed(5)
  merged <- without_grid_warning(search_stochastic(space, chain_length = 300, n_cache = 100,
                                                 chains = 2, cluster = 2))
  expect_identical(attr(merged, "chains"), 2L)
  expect_identical(unlist(merged[1, space$covariates]), unlist(exact[1, space$covariates]))
  expect_equal(sum(merged$post), 1, tolerance = 1e-12)
})

test_that("offsets and the prior on g reach the marginal likelihood", {
  skip_if_not_installed("MASS")
  pima <- MASS::Pima.tr
  base <- pima_space()
  config <- c(glu = 1, bmi = 3, ped = 1, age = 0)
  ref <- log_marg_lik(base, config)
  shifted <- model_space(type ~ glu + bmi + ped + age, data = pima, family = binomial(),
                         degrees = c(0, 1, 3), basis_dim = 5, offset = 0.3 * pima$npreg,
                         control = glm_options(verbose = FALSE))
  expect_false(isTRUE(all.equal(log_marg_lik(shifted, config), ref)))
  # a constant offset is absorbed by the intercept
  constant <- model_space(type ~ glu + bmi + ped + age, data = pima, family = binomial(),
                          degrees = c(0, 1, 3), basis_dim = 5, offset = rep(0.7, nrow(pima)),
                          control = glm_options(verbose = FALSE))
  expect_equal(log_marg_lik(constant, config), ref, tolerance = 1e-6)
  expect_equal(constant$data$nullModelLogMargLik, base$data$nullModelLogMargLik,
               tolerance = 1e-10)
  # the same prior as an S4 object and as a custom log density
  n <- nrow(pima)
  custom <- pima_space(g_prior = prior_custom(function(g) log(2 / (2 * n)) - 2 * log1p(g / n)))
  expect_equal(log_marg_lik(custom, config), ref, tolerance = 1e-10)
  other <- pima_space(g_prior = prior_hyperg(3))
  expect_false(isTRUE(all.equal(log_marg_lik(other, config), ref)))
})

test_that("print, summary and plot show the family and link", {
  skip_if_not_installed("MASS")
  space <- pima_space()
  expect_output(print(space), "Model space of a generalised response (binomial, logit link)",
                fixed = TRUE)
  expect_output(print(space), "prior on g: hyper-g/n (a = 4, n = 200)", fixed = TRUE)
  models <- without_grid_warning(search_exhaustive(space))
  expect_output(print(models, n = 3), "family: binomial, logit link", fixed = TRUE)
  expect_output(print(summary(models)), "family: binomial, logit link", fixed = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  incl <- plot(models)
  expect_equal(incl, inclusion_probs(models))
  # a normal space and its tables do not claim a family line
  aq <- airquality[complete.cases(airquality), ]
  normal <- without_grid_warning(quietly(search_exhaustive(
    model_space(log(Ozone) ~ Wind + Temp, aq, degrees = 0:2, basis_dim = 4))))
  expect_null(attr(normal, "family"))
  expect_false(any(grepl("family:", utils::capture.output(print(normal)))))
})

test_that("the computation options of the space are used", {
  skip_if_not_installed("MASS")
  config <- c(glu = 1, bmi = 3, ped = 1, age = 3)
  plain <- log_marg_lik(pima_space(), config)
  one_node <- model_space(type ~ glu + bmi + ped + age, data = MASS::Pima.tr,
                          family = binomial(), degrees = c(0, 1, 3), basis_dim = 5,
                          control = glm_options(n_gauss_hermite = 1, verbose = FALSE))
  # The default space has the higher-order correction; this one has not.
  uncorrected <- model_space(type ~ glu + bmi + ped + age, data = MASS::Pima.tr,
                             family = binomial(), degrees = c(0, 1, 3), basis_dim = 5,
                             control = glm_options(higher_order_correction = FALSE,
                                                   verbose = FALSE))
  expect_false(isTRUE(all.equal(log_marg_lik(one_node, config), plain, tolerance = 1e-10)))
  expect_false(isTRUE(all.equal(log_marg_lik(uncorrected, config), plain, tolerance = 1e-10)))
  # both are refinements of the same approximation: close to each other
  expect_equal(log_marg_lik(one_node, config), plain, tolerance = 0.05 / abs(plain))
  expect_equal(log_marg_lik(uncorrected, config), plain, tolerance = 0.5 / abs(plain))
  # verbose off: the exhaustive search prints nothing
  expect_silent(search_exhaustive(pima_space(), models = rbind(config)))
})
