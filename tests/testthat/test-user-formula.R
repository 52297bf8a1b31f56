# The model frame as lm() and glm() users know it: non-syntactic names,
# offset() terms, offset and weights looked up in data, smooth-term calls.

aq_data <- function() {
  aq <- airquality[complete.cases(airquality), ]
  aq$logOzone <- log(aq$Ozone)
  aq
}

test_that("non-syntactic column names are covariates under their own names", {
  aq <- aq_data()
  odd <- aq
  names(odd)[names(odd) == "Wind"] <- "wind speed"
  plain <- model_space(logOzone ~ Wind + Temp, aq, degrees = 0:3, basis_dim = 5)
  space <- model_space(logOzone ~ `wind speed` + Temp, odd, degrees = 0:3, basis_dim = 5)
  expect_identical(space$covariates, c("wind speed", "Temp"))
  for (config in list(c(1, 0), c(3, 1), c(2, 2))) {
    expect_equal(log_marg_lik(space, config), log_marg_lik(plain, config))
  }
  models <- search_exhaustive(space, progress = FALSE)
  expect_identical(names(models)[1:2], c("wind speed", "Temp"))
  set.seed(1)
  post <- sample_posterior(space, models[1, ], samples = 50)
  set.seed(1)
  ref <- sample_posterior(plain, unname(unlist(models[1, 1:2])), samples = 50)
  expect_equal(predict(post, odd[1:3, ]), predict(ref, aq[1:3, ]))
  expect_named(post$curves, c("wind speed", "Temp")[unlist(models[1, 1:2]) > 0])
  # A factor with a non-syntactic name, in a generalised space.
  odd$`month f` <- factor(odd$Month)
  glm_space <- model_space(Ozone ~ `month f` + Temp, odd, family = poisson(),
                           degrees = 0:1, control = glm_options(n_gauss_hermite = 3))
  expect_identical(glm_space$covariates, c("month f", "Temp"))
  expect_identical(colnames(glm_space$data$X), c(paste0("month f.", 6:9), "Temp"))
})

test_that("offset() in the formula equals the offset argument; both add up", {
  aq <- aq_data()
  by_formula <- model_space(Ozone ~ Temp + Wind + offset(log(Solar.R)), aq,
                            family = poisson(), degrees = 0:1,
                            control = glm_options(n_gauss_hermite = 3))
  by_arg <- model_space(Ozone ~ Temp + Wind, aq, family = poisson(), degrees = 0:1,
                        offset = log(aq$Solar.R), control = glm_options(n_gauss_hermite = 3))
  expect_equal(by_formula$offset, log(aq$Solar.R))
  expect_identical(by_formula$covariates, c("Temp", "Wind"))
  for (config in list(c(0, 0), c(1, 0), c(1, 1))) {
    expect_equal(log_marg_lik(by_formula, config), log_marg_lik(by_arg, config))
  }
  both <- model_space(Ozone ~ Temp + offset(log(Solar.R)), aq, family = poisson(),
                      degrees = 0:1, offset = rep(0.5, nrow(aq)),
                      control = glm_options(n_gauss_hermite = 3))
  expect_equal(both$offset, log(aq$Solar.R) + 0.5)
  # A normal response: the offset is subtracted from it.
  normal <- model_space(logOzone ~ Temp + offset(Wind / 10), aq, degrees = 0:1)
  shifted <- aq
  shifted$logOzone <- aq$logOzone - aq$Wind / 10
  expect_equal(log_marg_lik(normal, 1), log_marg_lik(model_space(logOzone ~ Temp, shifted,
                                                                   degrees = 0:1), 1))
  # With subset, the offset of the rows kept.
  sub <- model_space(Ozone ~ Temp + offset(log(Solar.R)), aq, family = poisson(),
                     degrees = 0:1, subset = Month > 6,
                     control = glm_options(n_gauss_hermite = 3))
  expect_equal(sub$offset, log(aq$Solar.R[aq$Month > 6]))
})

test_that("offset and weights are looked up in data first, as by glm()", {
  ins <- data.frame(claims = c(3, 10, 4, 20, 6, 9, 13, 30, 2, 12),
                    holders = c(50, 120, 60, 300, 80, 100, 150, 400, 40, 160),
                    age = c(1, 2, 1, 3, 2, 2, 3, 4, 1, 3),
                    trials = c(5, 12, 6, 30, 8, 10, 15, 40, 4, 16))
  ctl <- glm_options(n_gauss_hermite = 3)
  from_data <- model_space(claims ~ age, ins, family = poisson(), degrees = 0:1,
                           offset = log(holders), control = ctl)
  given <- model_space(claims ~ age, ins, family = poisson(), degrees = 0:1,
                       offset = log(ins$holders), control = ctl)
  expect_equal(from_data$offset, log(ins$holders))
  expect_equal(log_marg_lik(from_data, 1), log_marg_lik(given, 1))
  ins$prop <- round(ins$claims / 2) / ins$trials
  w_data <- model_space(prop ~ age, ins, family = binomial(), degrees = 0:1,
                        weights = trials, control = ctl)
  w_given <- model_space(prop ~ age, ins, family = binomial(), degrees = 0:1,
                         weights = ins$trials, control = ctl)
  expect_equal(w_data$data$family$weights, ins$trials)
  expect_equal(log_marg_lik(w_data, 1), log_marg_lik(w_given, 1))
  # A variable of the calling environment when data has no such column.
  local_offset <- log(ins$holders)
  expect_equal(model_space(claims ~ age, ins, family = poisson(), degrees = 0:1,
                           offset = local_offset, control = ctl)$offset, local_offset)
})

test_that("smooth-term calls get a message on how smooth terms are stated", {
  aq <- aq_data()
  for (f in list(logOzone ~ s(Temp), logOzone ~ Wind + s(Temp, k = 5),
                 logOzone ~ te(Temp, Wind))) {
    expect_error(model_space(f, aq), "write covariates plainly .*`degrees`.*`basis_dim`")
  }
})
