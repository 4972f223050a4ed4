module benchtemplate

go 1.19
