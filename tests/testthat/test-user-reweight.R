# Re-weighting a models table under another model prior against a search run
# with that prior.

reweight_cases <- c("normal_linear", "normal_factor", "binomial_factor")

for (case_name in reweight_cases) {
  test_that(paste(case_name, ": re-weighting equals a search with the other prior"), {
    space <- suppressMessages(user_space(user_space_cases[[case_name]]))
    base <- suppressWarnings(search_exhaustive(space, progress = FALSE))
    covs <- space$covariates
    priors <- c("dependent", "independent", "exponential", "uniform",
                if (max(space$degrees) > 1) "dep.linear")
    for (prior in priors) {
      direct <- suppressWarnings(search_exhaustive(space, model_prior = prior,
                                                   progress = FALSE))
      re <- reweight_models(base, prior)
      key_direct <- apply(as.matrix(direct[covs]), 1L, paste, collapse = "-")
      key_re <- apply(as.matrix(re[covs]), 1L, paste, collapse = "-")
      expect_identical(key_re, key_direct)
      expect_equal(re$logPrior, direct$logPrior, tolerance = 1e-12)
      expect_equal(re$post, direct$post, tolerance = 1e-10)
      expect_equal(re$logMargLik, direct$logMargLik)
      expect_equal(inclusion_probs(re), inclusion_probs(direct), tolerance = 1e-10)
      expect_equal(attr(re, "logNormConst"), attr(direct, "logNormConst"), tolerance = 1e-10)
      expect_identical(attr(re, "model_prior"), prior)
      expect_equal(update(base, model_prior = prior), re)
    }
  })
}

test_that("a chain's table is re-weighted over its whole cache", {
  # A response without signal, so that the chain visits every model.
  data <- user_data()
  set.seed(3)
  data$y <- rnorm(nrow(data))
  space <- suppressMessages(user_space(user_space_cases$normal_factor, data))
  set.seed(1)
  chain <- suppressWarnings(search_stochastic(space, chain_length = 20000, n_models = 5,
                                              progress = FALSE))
  # The chain cached every model, so the re-weighted inclusion probabilities
  # are those of the whole space under the new prior.
  expect_identical(attr(chain, "numVisited"), as.integer(quillmoor:::space_size(space)))
  direct <- suppressWarnings(search_exhaustive(space, model_prior = "uniform",
                                               progress = FALSE))
  re <- reweight_models(chain, "uniform")
  expect_equal(inclusion_probs(re), inclusion_probs(direct), tolerance = 1e-8)
  expect_equal(attr(re, "logNormConst"), attr(direct, "logNormConst"), tolerance = 1e-8)
  key <- function(t) apply(as.matrix(t[space$covariates]), 1L, paste, collapse = "-")
  expect_equal(re$post, direct$post[match(key(re), key(direct))], tolerance = 1e-8)
  expect_identical(nrow(re), 5L)
})

test_that("re-weighting refuses what it cannot do", {
  space <- suppressMessages(user_space(user_space_cases$normal_linear))
  models <- search_exhaustive(space, progress = FALSE)
  expect_error(reweight_models(models, "flat"), "`model_prior` must be one of")
  expect_error(reweight_models(models, "dep.linear"), "spline degrees")
  expect_error(reweight_models(as.data.frame(unclass(models))[c("x1", "post")], "uniform"),
               "`models`")
  expect_error(update(models), "`model_prior` must be given")
  expect_error(update(models, prior = "uniform"), "unknown argument")
})
