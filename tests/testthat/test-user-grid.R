# The searches warn when the top degree of the grid holds most of a
# covariate's posterior mass, and their results note it.

bump_data <- function(n = 300, seed = 1) {
  set.seed(seed)
  x1 <- runif(n)
  x2 <- runif(n)
  f2 <- 0.2 * x2^11 * (10 * (1 - x2))^6 + 10 * (10 * x2)^3 * (1 - x2)^10
  data.frame(y = x1 + f2 + rnorm(n, sd = 1.5), x1 = x1, x2 = x2)
}

test_that("a narrow grid is reported for the covariate that needs more degrees", {
  space <- model_space(y ~ x1 + x2, bump_data(), degrees = 0:3, basis_dim = 8)
  expect_warning(models <- search_exhaustive(space, progress = FALSE),
                 paste0("top degree of the grid \\(3 degrees of freedom\\).*x2 .*",
                        "degrees = list\\(c\\(0, 1, 2, 3\\), x2 = c\\(0, 1, 2, 3, 5\\)\\) ",
                        "\\(20 models instead of 16\\)"))
  top <- attr(models, "topDegree")
  mass_x2 <- sum(models$post[models$x2 == 3])
  expect_gt(mass_x2, 0.5)
  expect_lt(sum(models$post[models$x1 == 3]), 0.5)
  expect_identical(top$covariate, "x2")
  expect_equal(top$mass, mass_x2)
  expect_output(print(models), "top degree of the grid .* x2")
  expect_output(print(summary(models)), "top degree of the grid .* x2")
  set.seed(1)
  expect_warning(chain <- search_stochastic(space, chain_length = 2000, progress = FALSE),
                 "x2")
  cache <- attr(chain, "cache")
  expect_equal(attr(chain, "topDegree")$mass,
               sum(cache$post[cache$configs[, "x2"] == 3]) / sum(cache$post))
  # A grid that reaches far enough stays quiet, as does a linear-only one.
  wide <- model_space(y ~ x1 + x2, bump_data(), degrees = 0:12, basis_dim = 12)
  expect_silent(wide_models <- search_exhaustive(wide, progress = FALSE))
  expect_identical(nrow(attr(wide_models, "topDegree")), 0L)
  linear <- model_space(y ~ x1 + x2, bump_data(), degrees = 0:1)
  expect_silent(search_exhaustive(linear, progress = FALSE))
})

test_that("the advice stays within the basis", {
  space <- model_space(y ~ x1 + x2, bump_data(), degrees = 0:4, basis_dim = 4)
  expect_warning(search_exhaustive(space, progress = FALSE), "larger basis_dim \\(now 4\\)")
  glm_data <- bump_data()
  glm_data$yc <- rpois(nrow(glm_data), exp(glm_data$y / 4))
  glm_space <- model_space(yc ~ x1 + x2, glm_data, family = poisson(), degrees = c(0, 1, 2),
                           basis_dim = 6, control = glm_options(n_gauss_hermite = 3))
  models <- suppressWarnings(search_exhaustive(glm_space, progress = FALSE))
  expect_equal(attr(models, "topDegree")$mass,
               sum(models$post[models$x2 == 2])[sum(models$post[models$x2 == 2]) > 0.5])
})

test_that("an enumeration that keeps only the best models reports the grid from every model", {
  space <- model_space(y ~ x1 + x2, bump_data(), degrees = 0:3, basis_dim = 8)
  full <- suppressWarnings(search_exhaustive(space, progress = FALSE))
  # Keep 3 of the 16 models: the mass at the top degree still covers all 16.
  expect_warning(kept <- quillmoor:::search_enumerate(space, "dependent", keep = 3,
                                                       cluster = NULL, progress = FALSE,
                                                       checkpoint = NULL, max_rows = 4),
                 "top degree of the grid .*x2")
  expect_identical(nrow(kept), 3L)
  expect_identical(attr(kept, "topDegree")$covariate, "x2")
  expect_equal(attr(kept, "topDegree")$mass, sum(full$post[full$x2 == 3]), tolerance = 1e-12)
})
