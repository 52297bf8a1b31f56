# Prediction intervals of new observations for every family, and their
# coverage of simulated new data against the nominal level.

interval_coverage <- function(pred, y_new) {
  mean(y_new >= pred[, "lwr"] & y_new <= pred[, "upr"])
}

coverage_data <- function(n, seed) {
  set.seed(seed)
  data.frame(x1 = runif(n, -1, 1), x2 = rnorm(n), trials = sample(5:25, n, replace = TRUE))
}

coverage_cases <- list(
  normal = list(family = "gaussian", formula = y ~ x1 + x2,
                draw = function(d) 1 + 0.8 * d$x1 - 0.5 * d$x2 + rnorm(nrow(d), sd = 0.7),
                observed = function(d) d$y),
  poisson = list(family = "poisson", formula = y ~ x1 + x2,
                 draw = function(d) rpois(nrow(d), exp(0.8 + 0.8 * d$x1 - 0.4 * d$x2)),
                 observed = function(d) d$y),
  # Proportions of successes in `trials` trials, at the rows of the data.
  binomial = list(family = "binomial", formula = cbind(y, trials - y) ~ x1 + x2,
                  draw = function(d) rbinom(nrow(d), d$trials,
                                            plogis(-0.3 + 1.2 * d$x1 + 0.6 * d$x2)),
                  observed = function(d) d$y / d$trials)
)

for (case_name in names(coverage_cases)) {
  case <- coverage_cases[[case_name]]
  test_that(paste(case_name, ": prediction intervals cover new observations at the nominal level"), {
    d <- coverage_data(300, 7)
    d$y <- case$draw(d)
    glm <- case$family != "gaussian"
    args <- list(case$formula, d, family = case$family, degrees = 0:1)
    if (glm) args$control <- glm_options(verbose = FALSE)
    space <- do.call(model_space, args)
    set.seed(2)
    post <- if (glm) sample_posterior(space, c(x1 = 1, x2 = 1), samples = 2000, burnin = 100) else
      sample_posterior(space, c(x1 = 1, x2 = 1), samples = 2000)
    models <- search_exhaustive(space, progress = FALSE)
    set.seed(3)
    avg <- if (glm) average_models(models, space, samples = 2000, burnin = 100) else
      average_models(models, space, samples = 2000)
    # New observations at the rows of the data (same covariates and trials),
    # 20 replicates, so that the coverage is measured on 6000 of them.
    y_new <- replicate(20, { dd <- d; dd$y <- case$draw(d); case$observed(dd) })
    for (obj in list(post, avg)) {
      set.seed(4)
      pred <- predict(obj, type = "response", interval = "prediction")
      cover <- mean(apply(y_new, 2, function(y) interval_coverage(pred, y)))
      # Discrete responses: intervals of values the response takes cover at
      # least the nominal level, up to the error of the draws.
      expect_gt(cover, 0.935)
      expect_lt(cover, if (glm) 0.99 else 0.975)
      # The credible interval of the mean covers far fewer new observations.
      cred <- predict(obj, type = "response", interval = "credible")
      expect_lt(mean(apply(y_new, 2, function(y) interval_coverage(cred, y))), 0.7)
      expect_equal(pred[, "fit"], cred[, "fit"])
      expect_true(all(pred[, "lwr"] <= cred[, "lwr"] + 1e-12 &
                        pred[, "upr"] >= cred[, "upr"] - 1e-12))
      if (glm) {
        # The ends are values of the response: counts, or successes over trials.
        scale <- if (case$family == "binomial") d$trials else 1
        expect_equal(pred[, "lwr"] * scale, round(pred[, "lwr"] * scale))
        expect_equal(pred[, "upr"] * scale, round(pred[, "upr"] * scale))
      }
    }
  })
}

test_that("binary outcomes: the prediction interval is {0}, {1} or [0, 1] and covers", {
  d <- coverage_data(400, 8)
  p <- plogis(5 * d$x1)
  d$y <- rbinom(nrow(d), 1, p)
  space <- model_space(y ~ x1 + x2, d, family = binomial(), degrees = 0:1,
                       control = glm_options(verbose = FALSE))
  set.seed(1)
  post <- sample_posterior(space, c(x1 = 1, x2 = 0), samples = 2000, burnin = 100)
  new <- coverage_data(2000, 9)
  set.seed(2)
  pred <- predict(post, new, type = "response", interval = "prediction", level = 0.9)
  expect_true(all(pred[, c("lwr", "upr")] %in% c(0, 1)))
  # Where the probability is far from 0 and 1 the interval is all of [0, 1];
  # at the ends of x1 a single value.
  expect_true(any(pred[, "upr"] == 0) && any(pred[, "lwr"] == 1))
  y_new <- rbinom(nrow(new), 1, plogis(5 * new$x1))
  expect_gt(interval_coverage(pred, y_new), 0.9 - 0.02)
})

for (case_name in names(user_space_cases)) {
  case <- user_space_cases[[case_name]]
  test_that(paste(case_name, ": prediction intervals of samples and averages"), {
    data <- user_data()
    space <- suppressMessages(user_space(case, data))
    fits <- user_fits(space, samples = 200)
    glm <- case$family != "gaussian"
    new <- data[1:6, ]
    for (obj in fits[c("post", "avg")]) {
      set.seed(1)
      pred <- predict(obj, new, type = "response", interval = "prediction", se.fit = TRUE)
      cred <- predict(obj, new, type = "response", interval = "confidence")
      expect_equal(cred, predict(obj, new, type = "response", interval = "credible"))
      expect_equal(dim(pred$fit), c(6L, 3L))
      expect_true(all(pred$fit[, "lwr"] <= pred$fit[, "fit"] &
                        pred$fit[, "fit"] <= pred$fit[, "upr"]))
      # The spread of a new observation exceeds that of its mean.
      expect_true(all(pred$se.fit > predict(obj, new, type = "response", se.fit = TRUE)$se.fit))
      # The same draws as predictive_draws() under the same seed.
      set.seed(1)
      y <- predictive_draws(obj, new)
      type <- if (glm && case$family != "gaussian") 1 else 7
      expect_equal(unname(pred$fit[, "upr"]),
                   apply(y, 2, quantile, 0.975, type = type, names = FALSE))
      if (glm) {
        expect_error(predict(obj, new, interval = "prediction"), "type")
        if (case$family == "poisson") expect_true(all(pred$fit[, "lwr"] == round(pred$fit[, "lwr"])))
      }
    }
  })
}
