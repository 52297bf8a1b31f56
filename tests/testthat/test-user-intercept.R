# The intercept that coef(), coef_table(), as.data.frame() and summary()
# report: lm()'s (every covariate 0, a factor at its first level) for models
# of linear and factor terms, the one at the covariate means with splines.

# Covariate values at which the linear predictor is the raw intercept: every
# numeric covariate 0, every factor at its first level.
zero_row <- function(data) {
  out <- data[1, , drop = FALSE]
  for (v in names(out)) {
    out[[v]] <- if (is.factor(data[[v]])) factor(levels(data[[v]])[1], levels(data[[v]])) else 0
  }
  out
}

test_that("normal linear and factor models report lm()'s intercept", {
  data <- user_data(n = 200, seed = 5)
  data$y <- 3 + data$y + 2 * data$x1
  space <- model_space(y ~ x1 + x2 + b + grp, data, degrees = 0:1)
  set.seed(1)
  post <- sample_posterior(space, c(1, 1, 1, 1), samples = 4000)
  fit <- lm(y ~ x1 + x2 + b + grp, data)
  shrink <- oracle_t_expectation(function(t) t, space$n, 5, summary(fit)$r.squared,
                                 space$g_prior)
  # The posterior mean: the mean response less the shrunken least-squares
  # slopes times the covariate means.
  X <- model.matrix(fit)[, -1]
  oracle <- mean(data$y) - shrink * sum(coef(fit)[-1] * colMeans(X))
  draws <- as.data.frame(post)
  cf <- coef(post)
  expect_equal(unname(cf["(Intercept)"]), mean(draws$`(Intercept)`))
  expect_true(within_mc_error(cf["(Intercept)"], sd(draws$`(Intercept)`), nrow(draws), oracle))
  # Close to lm()'s (the prior shrinks the slopes by about 1 - shrink).
  expect_equal(unname(cf["(Intercept)"]), unname(coef(fit)[1]), tolerance = 0.02)
  expect_identical(names(cf), c("(Intercept)", "x1", "x2", "b", "grp.b", "grp.c"))
  expect_equal(unname(cf[-1]), unname(coef(fit)[-1]), tolerance = 0.05)
  # The same draws as the linear predictor at every covariate 0.
  expect_equal(unname(cf["(Intercept)"]), unname(predict(post, zero_row(data))))
  ct <- coef_table(post)
  expect_equal(ct["(Intercept)", "mean"], unname(cf["(Intercept)"]))
  expect_equal(ct["(Intercept)", "sd"], sd(draws$`(Intercept)`))
  # summary(): both, the centred one being the mean response.
  s <- summary(post)
  expect_identical(rownames(s$coefficients)[1:2], c("(Intercept)", "(Intercept, centred)"))
  expect_equal(s$coefficients["(Intercept)", "mean"], unname(cf["(Intercept)"]))
  expect_equal(s$coefficients["(Intercept, centred)", "mean"], mean(post$draws$intercept))
  expect_true(within_mc_error(mean(post$draws$intercept), sd(post$draws$intercept),
                              post$samples, mean(data$y)))
  out <- capture.output(print(s))
  expect_true(any(grepl("as lm\\(\\) and glm\\(\\) report it", out)))
})

glm_intercept_cases <- list(
  poisson = list(family = poisson(), formula = yc ~ x1 + x2 + b + grp),
  binomial = list(family = binomial(), formula = yb ~ x1 + x2 + b + grp)
)

for (case_name in names(glm_intercept_cases)) {
  case <- glm_intercept_cases[[case_name]]
  test_that(paste(case_name, ": generalised linear models report glm()'s intercept"), {
    data <- user_data(n = 600, seed = 6)
    space <- model_space(case$formula, data, family = case$family, degrees = 0:1,
                         control = glm_options(verbose = FALSE))
    set.seed(2)
    post <- sample_posterior(space, c(1, 1, 1, 1), samples = 3000, burnin = 200)
    fit <- glm(case$formula, family = case$family, data = data)
    cf <- coef(post)
    # The posterior mean under a weak prior is near the maximum likelihood
    # estimate: within 0.4 of its standard error (the g-prior shrinks the
    # slopes of the logistic model by about 5%).
    se <- sqrt(diag(vcov(fit)))
    expect_identical(names(cf), c("(Intercept)", "x1", "x2", "b", "grp.b", "grp.c"))
    expect_lt(abs(cf[["(Intercept)"]] - coef(fit)[[1]]), 0.4 * se[[1]])
    expect_true(all(abs(unname(cf[-1] - coef(fit)[-1])) < 0.4 * se[-1]))
    # The centred intercept is far from it, so the check can tell them apart.
    expect_gt(abs(mean(post$draws$intercept) - coef(fit)[[1]]), se[[1]])
    expect_equal(unname(cf["(Intercept)"]), unname(predict(post, zero_row(data))))
    expect_equal(mean(as.data.frame(post)$`(Intercept)`), unname(cf["(Intercept)"]))
    expect_equal(coef_table(post)["(Intercept)", "mean"], unname(cf["(Intercept)"]))
    s <- summary(post)
    expect_equal(s$coefficients["(Intercept, centred)", "mean"], mean(post$draws$intercept))
  })
}

for (case_name in names(user_space_cases)) {
  case <- user_space_cases[[case_name]]
  test_that(paste(case_name, ": which intercept samples and averages report"), {
    data <- user_data()
    space <- suppressMessages(user_space(case, data))
    fits <- suppressWarnings(user_fits(space, samples = 200))
    for (obj in fits[c("post", "avg")]) {
      comps <- if (inherits(obj, "quillmoor_average")) obj$components else list(obj)
      linear <- all(vapply(comps, function(p) all(p$config <= 1), TRUE))
      centred <- unlist(lapply(comps, function(p) p$draws$intercept))
      cf <- coef(obj)
      draws <- as.data.frame(obj)
      expect_equal(mean(draws$`(Intercept)`), unname(cf["(Intercept)"]))
      expect_equal(coef_table(obj)["(Intercept)", "mean"], unname(cf["(Intercept)"]))
      s <- summary(obj)
      if (linear) {
        expect_equal(unname(cf["(Intercept)"]), unname(mean(predict(obj, zero_row(data)))))
        any_term <- any(vapply(comps, function(p) any(p$config > 0), TRUE))
        if (any_term) {
          expect_equal(s$coefficients["(Intercept, centred)", "mean"], mean(centred))
        }
      } else {
        expect_equal(unname(cf["(Intercept)"]), mean(centred))
        expect_false("(Intercept, centred)" %in% rownames(s$coefficients))
        expect_true(any(grepl("at the covariate means", capture.output(print(s)))))
      }
    }
  })
}
