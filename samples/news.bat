#! rnews 1234
Path: news.example.org!not-for-mail
From: reader1@example.org
Newsgroups: example.test
Subject: First sample article
Message-ID: <sample-1@example.org>

this is a sample article of the bundled batch used to show the
count this is a sample article of the bundled batch used to show
the count this is a sample article of the bundled batch used
to show the count this is a sample article of the bundled batch
used to show the count this is a sample article of the bundled
batch used to show the count this is a sample article of the
bundled batch used to show the count this is a sample article
of the bundled batch used to show the count this is a sample
article of the bundled batch used to show the count this is a
sample article of the bundled batch used to show the count this
is a sample article of the bundled batch used to show the count
this is a sample article of the bundled batch used to show the
count this is a sample article of the bundled batch used to show
the count this is a sample article of the bundled batch used
to show the count this is a sample article of the bundled batch
used to show the count this is a sample article of the bundled
batch used to show the count this is a sample article of the
bundled batch
#! rnews 300
Path: news.example.org!not-for-mail
From: reader2@example.org
Newsgroups: example.test
Subject: Second
Message-ID: <sample-2@example.org>

this is a sample article of the bundled batch used to show the
count this is a sample article of the bundled batch used to show
the count this is a sample artic
#! rnews 95
Path: news.example.org!not-for-mail
Subject: Third

The short last article ends the batch now.
